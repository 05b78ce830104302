#pragma once

#include <juce_dsp/juce_dsp.h>

#include <vector>

namespace dsp
{
/** Delays every channel by a whole number of samples through a ring buffer: exact, and no work
    per sample beyond two copies.

    prepare() and setDelaySamples() allocate and run on the preparing thread; the rest never
    allocates and takes blocks of any length. */
class WholeSampleDelay
{
public:
    /** Sizes the ring for the stream (channels, maximum block) and clears it. */
    void prepare (const juce::dsp::ProcessSpec& spec);

    /** Sets the delay (at least 0), resizing and clearing the ring if it no longer fits. */
    void setDelaySamples (int newDelaySamples);

    /** Clears the ring without reallocating. */
    void reset() noexcept;

    /** Delays the block in place: push() then popDelayed() on the same block. Audio thread. */
    void process (const juce::dsp::AudioBlock<float>& block) noexcept;

    /** Stores the block's first min(prepared, block) channels as the newest input. Audio thread. */
    void push (const juce::dsp::AudioBlock<const float>& block) noexcept;

    /** Writes the input of `delay` samples before the last pushed block, for that block's length,
        into `block`. Audio thread. */
    void popDelayed (const juce::dsp::AudioBlock<float>& block) const noexcept;

    int getDelaySamples() const noexcept { return delaySamples; }

private:
    void resizeRing();

    std::vector<std::vector<float>> ring;
    int ringSize = 1;
    int writePosition = 0;
    int lastPushStart = 0;
    int lastPushLength = 0;
    int delaySamples = 0;
    int maximumBlockSize = 1;
    int numChannels = 0;
};
} // namespace dsp
