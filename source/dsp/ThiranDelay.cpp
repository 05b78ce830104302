#include "ThiranDelay.h"

namespace dsp
{
ThiranDelay::Split ThiranDelay::split (float delaySamples) noexcept
{
    Split result;
    result.wholeSamples = (int) std::floor (delaySamples);
    float fraction = delaySamples - (float) result.wholeSamples;
    if (fraction < 0.618f && result.wholeSamples >= 1)
    {
        fraction += 1.0f;
        --result.wholeSamples;
    }
    result.alpha = (1.0f - fraction) / (1.0f + fraction);
    result.interpolates = ! juce::approximatelyEqual (fraction, 0.0f);
    return result;
}

void ThiranDelay::prepare (const juce::dsp::ProcessSpec& spec, int maximumDelaySamples)
{
    // Samples are written at `position` and read up to wholeSamples + 1 later.
    maximumDelay = (float) std::max (0, maximumDelaySamples);
    ringSize = std::max (0, maximumDelaySamples) + 2;
    channels.assign ((size_t) spec.numChannels, Channel { std::vector<float> ((size_t) ringSize, 0.0f), 0, 0.0f });
    delay = split (0.0f);
}

void ThiranDelay::setDelay (float delaySamples) noexcept
{
    delay = split (juce::jlimit (0.0f, maximumDelay, delaySamples));
}

void ThiranDelay::reset() noexcept
{
    for (auto& channel : channels)
    {
        std::fill (channel.ring.begin(), channel.ring.end(), 0.0f);
        channel.position = 0;
        channel.allPass = 0.0f;
    }
}

void ThiranDelay::process (const juce::dsp::AudioBlock<float>& block) noexcept
{
    const auto numChannels = std::min (channels.size(), block.getNumChannels());
    for (size_t channel = 0; channel < numChannels; ++channel)
    {
        auto* samples = block.getChannelPointer (channel);
        for (size_t i = 0; i < block.getNumSamples(); ++i)
            samples[i] = pushAndPop ((int) channel, samples[i]);
    }
}
} // namespace dsp
