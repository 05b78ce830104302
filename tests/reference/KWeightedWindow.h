#pragma once

#include <juce_dsp/juce_dsp.h>

#include <vector>

namespace reference::metering
{
/** Short-term loudness in LUFS over the last three seconds: a 60 Hz high-pass and a 1.5 kHz shelf
    weight each channel, and a ring of 5 ms energy sums holds the weighted energy.

    All storage is sized in prepare(). process() copies the block into its own scratch buffer and
    filters that copy, so the caller's audio is never touched; a block longer than the prepared
    maximum is measured in pieces of the prepared size, which gives exactly the same result. */
class KWeightedWindow
{
public:
    KWeightedWindow();

    /** Sizes the ring and scratch, designs the filters for the rate and clears all state.
        Not on the audio thread. */
    void prepare (int numChannels, int maximumBlockSize, double sampleRate);

    /** Weights the first min(block, prepared) channels of the block and adds them to the ring.
        Never allocates, whatever the block length; a no-op while unprepared. Audio thread. */
    void process (const juce::AudioBuffer<float>& block) noexcept;

    /** Forgets everything measured (ring, hop position, filter memory) without reallocating. */
    void reset() noexcept;

    /** Short-term loudness over the completed slots (2.995 s), in LUFS, floored at -200;
        -200 while unprepared. Audio thread. */
    float loudness() const noexcept;

    bool isPrepared() const noexcept { return prepared; }
    int getNumChannels() const noexcept { return numChannels; }

    /** Samples per 5 ms slot: the whole-number rate divided by 200. */
    int getHopSize() const noexcept { return hopSize; }
    int getNumSlots() const noexcept { return numSlots; }

private:
    using Filter = juce::dsp::ProcessorDuplicator<juce::dsp::IIR::Filter<float>, juce::dsp::IIR::Coefficients<float>>;

    void processPiece (const juce::AudioBuffer<float>& block, int channels, int start, int length) noexcept;

    int numChannels = 0;
    double sampleRate = 0.0;
    bool prepared = false;
    Filter highPass;
    Filter highShelf;
    std::vector<float> previousInputs; // the high-pass's numerator is applied as a first difference
    juce::AudioBuffer<float> scratch;
    int hopSize = 1;
    int numSlots = 600;
    std::vector<int> sampleCounters;
    std::vector<int> writeIndexes;
    juce::AudioBuffer<float> ring;
};
} // namespace reference::metering
