#include "ThiranDelay.h"
#include "common/DspHelpers.h"

#include "ThiranKernels.h"
#include "common/BlockKernels.h"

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

void ThiranDelay::setMaximumDelaySamples (int maximumDelaySamples) noexcept
{
    maximumDelay = (float) std::max (0, maximumDelaySamples);
}

void ThiranDelay::prepare (const juce::dsp::ProcessSpec& spec)
{
    // The all-pass reads up to wholeSamples + 1 samples back.
    history = (int) maximumDelay + 1;
    maximumBlockSize = (int) std::max (1u, spec.maximumBlockSize);
    channels.assign ((size_t) spec.numChannels, Channel { std::vector<float> ((size_t) (history + maximumBlockSize), 0.0f), 0.0f });
    scratch.startLayout();
    pairs = scratch.reserve<float> (2 * (size_t) maximumBlockSize);
    scratch.finishLayout();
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
    forEachPiece (n, maximumBlockSize, [&] (int start, int length) {
        float* block = samples + start;
        std::copy_n (block, length, line + history);

        // newer[i] = x[i - D], older[i] = x[i - D - 1], for the samples of this block.
        const float* newer = line + history - delay.wholeSamples;
        const float* older = newer - 1;
        if (delay.interpolates && juce::exactlyEqual (delay.alpha, 0.0f))
        {
            // A whole delay in the all-pass's form (fraction 1, alpha 0): y = older, exactly.
            std::copy_n (older, length, block);
            channel.allPass = block[length - 1];
        }
        else if (delay.interpolates)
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
    });
}

void ThiranDelay::process (const juce::dsp::AudioBlock<float>& block) noexcept
{
    const auto numChannels = std::min (channels.size(), block.getNumChannels());
    size_t channel = 0;
    for (; channel + 1 < numChannels; channel += 2)
        processPair ((int) channel, (int) channel + 1, block.getChannelPointer (channel), block.getChannelPointer (channel + 1),
                     (int) block.getNumSamples());
    if (channel < numChannels)
        process ((int) channel, block.getChannelPointer (channel), (int) block.getNumSamples());
}

void ThiranDelay::delayWhole (int channelIndex, const float* in, float* out, int n) noexcept
{
    auto& channel = channels[(size_t) channelIndex];
    float* line = channel.line.data();
    std::copy_n (in, n, line + history);
    const float* newer = line + history - delay.wholeSamples; // x[i - D]
    const float* older = newer - 1;                           // x[i - D - 1]
    if (delay.interpolates)
        for (int i = 0; i < n; ++i)
            out[i] = older[i] + delay.alpha * newer[i];
    else
        std::copy_n (newer, n, out);
    std::copy_n (line + n, history, line);
}

void ThiranDelay::processPair (int first, int second, float* firstSamples, float* secondSamples, int n) noexcept
{
    forEachPiece (n, maximumBlockSize, [&] (int start, int length) {
        delayWhole (first, firstSamples + start, firstSamples + start, length);
        delayWhole (second, secondSamples + start, secondSamples + start, length);
        if (! delay.interpolates || juce::exactlyEqual (delay.alpha, 0.0f))
        {
            // The framework's line remembers its last output either way (with alpha 0 the
            // all-pass's output is the older sample, which delayWhole wrote, exactly).
            channels[(size_t) first].allPass = firstSamples[start + length - 1];
            channels[(size_t) second].allPass = secondSamples[start + length - 1];
            return;
        }

        // y = older + alpha (newer - y): what does not wait for y is summed above, and the
        // recursion runs for both channels at once.
        float memory[2] = { channels[(size_t) first].allPass, channels[(size_t) second].allPass };
        simd::interleave (firstSamples + start, secondSamples + start, (size_t) length, pairs.data());
        simd::recursePairs (pairs.data(), (size_t) length, delay.alpha, memory);
        simd::deinterleave (pairs.data(), (size_t) length, firstSamples + start, secondSamples + start);
        channels[(size_t) first].allPass = memory[0];
        channels[(size_t) second].allPass = memory[1];
    });
}
} // namespace dsp
