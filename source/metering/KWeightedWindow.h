#pragma once

#include "../dsp/common/ScratchArena.h"

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <vector>

namespace metering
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

    /** Lays out the scratch in `owner`'s arena from the next layout on. Before prepare(). */
    void shareScratch (dsp::ScratchArena& owner) noexcept { scratch.shareWith (owner); }

    /** Reserves the scratch for blocks of maximumBlockSize (at least one sample) in the arena
        again, for an owner that lays out its arena afresh without preparing this window anew.
        Preparing thread. */
    void layOutScratch (int maximumBlockSize);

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
    // Both weighting filters in transposed direct form II, as the framework's IIR filter computes
    // them: a first-order high-pass and the shelf, one after the other within each sample, two
    // channels side by side. The high-pass's numerator, b0 (1 - z^-1), is split into a first
    // difference of the input ahead of the cascade and a section whose numerator is b0 alone, so
    // that a constant input cancels exactly: computed as one section, its rounding leaves a
    // constant input a residue of -110 to -160 LUFS that depends on the value, and the output trim
    // would chase the difference between the input's residue and the output's.
    using PairMemory = std::array<float, 8>; // per section: s0 of both channels, s1 of both
    using PairInputs = std::array<float, 2>; // the last input sample of both channels

    void processPiece (const juce::AudioBuffer<float>& block, int channels, int start, int length) noexcept;

    int numChannels = 0;
    double sampleRate = 0.0;
    bool prepared = false;
    std::array<float, 10> sections {}; // {b0, b1, b2, a1, a2} of the high-pass, then of the shelf
    std::vector<PairMemory> memory;    // one per pair of channels
    std::vector<PairInputs> previousInputs; // one per pair of channels
    dsp::ScratchArena scratch;
    dsp::ScratchArena::Span<float> pairs, discarded;
    dsp::ScratchArena::Channels weighted;
    int hopSize = 1;
    int numSlots = 600;
    std::vector<int> sampleCounters;
    std::vector<int> writeIndexes;
    std::vector<float> completedSums; // each channel's sum of its completed slots
    juce::AudioBuffer<float> ring;
};
} // namespace metering
