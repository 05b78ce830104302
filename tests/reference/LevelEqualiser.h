#pragma once

#include "dsp/EqBand.h"

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>

namespace reference::dsp
{
// The band table is the plug-in's own: the reference differs only in how it filters.
using ::dsp::EqBand;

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

    /** Interpolates the table for levelDb and designs and publishes the six filters. Any thread;
        never allocates or blocks. Concurrent callers never wait for each other: the newest request wins. */
    void setLevelDb (float levelDb) noexcept;

    /** Clears the filters' memory without touching their design. Audio thread. */
    void reset() noexcept;

    /** Runs the six bands over the block in place, band 1 first. Audio thread. */
    void process (juce::dsp::AudioBlock<float> block) noexcept;

    /** The band settings of the most recent design (not synchronised: for the designing thread and tests). */
    const Bands& getBands() const noexcept { return eqBands; }

    /** The normalised coefficients {b0, b1, b2, a1, a2} band `band` currently runs with. Audio thread. */
    const float* getActiveCoefficients (int band) const noexcept { return eqFilters[(size_t) band].state->getRawCoefficients(); }

    /** The table, interpolated linearly in dB between breakpoints; gains converted to linear factors. */
    static Bands bandsForLevel (float levelDb) noexcept;

    /** Peaking-filter coefficients {b0, b1, b2, a0, a1, a2} (not normalised) for one band. */
    static std::array<float, 6> peakCoefficients (const EqBand& band, double sampleRate) noexcept;

private:
    using Design = std::array<std::array<float, 6>, numBands>;

    void updateEqBands (float levelDb) noexcept;
    void updateEqFilters() noexcept;
    void applyNewestDesign() noexcept;

    using Filter = juce::dsp::ProcessorDuplicator<juce::dsp::IIR::Filter<float>, juce::dsp::IIR::Coefficients<float>>;
    std::array<Filter, numBands> eqFilters;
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
} // namespace reference::dsp
