/*
 * Delays every channel by a whole number of samples: each piece is written into a per-channel ring
 * at writePosition, then the samples delaySamples before that piece's start are copied back over
 * it. The ring holds delaySamples + maximumBlockSize samples, just enough that the read never
 * reaches samples the piece has already overwritten. For that reason push() must come before
 * popDelayed() for the same piece.
 */
#include "WholeSampleDelay.h"
#include "common/DspHelpers.h"

namespace dsp
{
void WholeSampleDelay::prepare (const juce::dsp::ProcessSpec& spec)
{
    maximumBlockSize = (int) std::max (1u, spec.maximumBlockSize);
    numChannels = (int) spec.numChannels;
    resizeRing();
}

void WholeSampleDelay::setDelaySamples (int newDelaySamples)
{
    delaySamples = std::max (0, newDelaySamples);
    // Only a longer delay or a change of channel count reallocates and clears the ring; a shorter
    // delay keeps the larger ring and its contents.
    if (delaySamples + maximumBlockSize > ringSize || (int) ring.size() != numChannels)
        resizeRing();
}

void WholeSampleDelay::resizeRing()
{
    // Room for the delay plus one whole piece: a delay of 3 with pieces of up to 4 gives a ring of
    // 7.
    ringSize = delaySamples + maximumBlockSize;
    ring.assign ((size_t) numChannels, std::vector<float> ((size_t) ringSize, 0.0f));
    writePosition = 0;
    lastPushStart = 0;
    lastPushLength = 0;
}

void WholeSampleDelay::reset() noexcept
{
    for (auto& channel : ring)
        std::fill (channel.begin(), channel.end(), 0.0f);
}

void WholeSampleDelay::process (const juce::dsp::AudioBlock<float>& block) noexcept
{
    // A block longer than the ring's spare room would overwrite what it still has to read.
    const auto total = block.getNumSamples();
    forEachPiece (total, (size_t) maximumBlockSize, [&] (size_t start, size_t length) {
        const auto piece = block.getSubBlock (start, length);
        push (piece);
        popDelayed (piece);
    });
}

void WholeSampleDelay::push (const juce::dsp::AudioBlock<const float>& block) noexcept
{
    const auto channels = std::min (ring.size(), block.getNumChannels());
    const int length = (int) block.getNumSamples();
    lastPushStart = writePosition;
    lastPushLength = length;

    for (size_t channel = 0; channel < channels; ++channel)
    {
        const auto* in = block.getChannelPointer (channel);
        auto* out = ring[channel].data();
        int position = writePosition;
        for (int done = 0; done < length;)
        {
            const int run = std::min (length - done, ringSize - position);
            std::copy_n (in + done, run, out + position);
            done += run;
            position = 0;
        }
    }
    // The 64-bit sum cannot overflow before the modulo.
    writePosition = (int) (((juce::int64) writePosition + length) % ringSize);
}

void WholeSampleDelay::popDelayed (const juce::dsp::AudioBlock<float>& block) const noexcept
{
    const auto channels = std::min (ring.size(), block.getNumChannels());
    const int length = std::min ((int) block.getNumSamples(), lastPushLength);
    // Adding ringSize keeps this non-negative, since delaySamples never exceeds ringSize. With
    // ringSize 7, delay 3 and a piece pushed at 0, reading runs 4, 5, 6, 0, so output i is the
    // input from 3 samples earlier.
    const int start = (int) (((juce::int64) lastPushStart - delaySamples + ringSize) % ringSize);

    for (size_t channel = 0; channel < channels; ++channel)
    {
        const auto* in = ring[channel].data();
        auto* out = block.getChannelPointer (channel);
        int position = start;
        for (int done = 0; done < length;)
        {
            const int run = std::min (length - done, ringSize - position);
            std::copy_n (in + position, run, out + done);
            done += run;
            position = 0;
        }
    }
}
} // namespace dsp
