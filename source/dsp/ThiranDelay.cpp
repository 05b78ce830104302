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
    // The all-pass reads up to wholeSamples + 1 samples back.
    maximumDelay = (float) std::max (0, maximumDelaySamples);
    history = std::max (0, maximumDelaySamples) + 1;
    maximumBlockSize = (int) std::max (1u, spec.maximumBlockSize);
    channels.assign ((size_t) spec.numChannels, Channel { std::vector<float> ((size_t) (history + maximumBlockSize), 0.0f), 0.0f });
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
        std::fill (channel.line.begin(), channel.line.end(), 0.0f);
        channel.allPass = 0.0f;
    }
}

void ThiranDelay::process (int channelIndex, float* samples, int n) noexcept
{
    auto& channel = channels[(size_t) channelIndex];
    float* line = channel.line.data();
    for (int start = 0; start < n; start += maximumBlockSize)
    {
        const int length = std::min (maximumBlockSize, n - start);
        float* block = samples + start;
        std::copy_n (block, length, line + history);

        // newer[i] = x[i - D], older[i] = x[i - D - 1], for the samples of this block.
        const float* newer = line + history - delay.wholeSamples;
        const float* older = newer - 1;
        if (delay.interpolates)
        {
            // y = older + alpha (newer - y), with the part that does not wait for the previous
            // output summed first, which halves the sample-to-sample dependency.
            const float alpha = delay.alpha;
            for (int i = 0; i < length; ++i)
                block[i] = older[i] + alpha * newer[i];
            float y = channel.allPass;
            for (int i = 0; i < length; ++i)
            {
                y = block[i] - alpha * y;
                block[i] = y;
            }
            channel.allPass = y;
        }
        else
        {
            // The framework's line remembers its last output either way.
            std::copy_n (newer, length, block);
            channel.allPass = block[length - 1];
        }

        std::copy_n (line + length, history, line);
    }
}

void ThiranDelay::process (const juce::dsp::AudioBlock<float>& block) noexcept
{
    const auto numChannels = std::min (channels.size(), block.getNumChannels());
    for (size_t channel = 0; channel < numChannels; ++channel)
        process ((int) channel, block.getChannelPointer (channel), (int) block.getNumSamples());
}
} // namespace dsp
