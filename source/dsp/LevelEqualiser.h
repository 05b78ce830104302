#pragma once

#include "EqBand.h"
#include "common/ScratchArena.h"

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>
#include <vector>

namespace dsp
{
/** Six peaking bands whose curve follows the `level` parameter through a table of breakpoints.

    A new level may arrive on any thread (the message thread, or the audio thread with automation)
    while the audio thread runs the filters. The design never allocates and never waits: each change
    is designed into a spare slot of a triple buffer and published with one atomic exchange; the
    audio thread picks up the newest complete set at the start of its next block and copies it into
    the filters' own coefficient objects, so every band always runs either the old or the new set and
    the filter memory is never reset by a change. */
class LevelEqualiser
{
public:
    static constexpr int numBands = 6;
    using Bands = std::array<EqBand, numBands>;

    LevelEqualiser();

    /** Sizes one filter per channel and clears their memory; stores the rate for later designs.
        Not concurrent with process(). */
    void prepare (const juce::dsp::ProcessSpec& spec);

    /** Lays out this unit's scratch in `owner`'s arena from the next prepare() on, instead of an
        arena of its own. Preparing thread, before prepare(). */
    void shareScratch (ScratchArena& owner) noexcept { scratch.shareWith (owner); }

    /** Interpolates the table for levelDb and designs and publishes the six filters. Any thread;
        never allocates or blocks. Concurrent callers never wait for each other: the newest request wins. */
    void setLevelDb (float levelDb) noexcept;

    /** Clears the filters' memory without touching their design. Audio thread. */
    void reset() noexcept;

    /** Runs the six bands over the block in place, band 1 first. Audio thread. */
    void process (const juce::dsp::AudioBlock<float>& block) noexcept;

    /** The band settings of the most recent design (not synchronised: for the designing thread and tests). */
    const Bands& getBands() const noexcept { return eqBands; }

    /** The normalised coefficients {b0, b1, b2, a1, a2} band `band` currently runs with. Audio thread. */
    const float* getActiveCoefficients (int band) const noexcept { return activeCoefficients[(size_t) band].data(); }

    /** The table, interpolated linearly in dB between breakpoints; gains converted to linear factors. */
    static Bands bandsForLevel (float levelDb) noexcept;

    /** Peaking-filter coefficients {b0, b1, b2, a0, a1, a2} (not normalised) for one band. */
    static std::array<float, 6> peakCoefficients (const EqBand& band, double sampleRate) noexcept;

private:
    using Design = std::array<std::array<float, 6>, numBands>;

    void updateEqBands (float levelDb) noexcept;
    void updateEqFilters() noexcept;
    void applyNewestDesign() noexcept;

    // Each band is a transposed direct form II biquad, as the framework's IIR filter computes it;
    // the six run one after the other within each sample, two channels side by side.
    using Coefficients = std::array<float, 5>;
    using PairMemory = std::array<float, 4 * numBands>; // per band: s0 of both channels, s1 of both

    std::array<Coefficients, numBands> activeCoefficients {};
    std::vector<PairMemory> memory; // one per pair of channels
    ScratchArena scratch;
    ScratchArena::Span<float> pairs, discarded;
    Bands eqBands;

    std::atomic<double> sampleRate { 44100.0 };

    // Writer side: one thread at a time designs; later requests are picked up by that thread.
    std::atomic<float> requestedLevelDb { -24.0f };
    std::atomic<unsigned> requestCount { 0 };
    std::atomic<bool> writerActive { false };

    // Triple buffer of complete designs: the writer owns one slot, the reader one, and the
    // third sits in `sharedSlot`, flagged when it holds a design the reader has not seen yet.
    static constexpr int freshFlag = 4;
    std::array<Design, 3> designs {};
    std::atomic<int> sharedSlot { 1 };
    int writerSlot = 0;
    int readerSlot = 2;
};
} // namespace dsp
