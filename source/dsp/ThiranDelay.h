#pragma once

#include "common/ScratchArena.h"

#include <juce_dsp/juce_dsp.h>

#include <vector>

namespace dsp
{
/** A fractional delay: a whole-sample delay followed by a first-order Thiran all-pass,
    y[n] = x[n - D - 1] + alpha (x[n - D] - y[n - 1]), sample for sample what the framework's
    Thiran delay line computes (including its choice of D and alpha), block by block without its
    per-sample bookkeeping.

    prepare() allocates (preparing thread); everything else is real-time safe. */
class ThiranDelay
{
public:
    /** The whole and fractional parts the framework's Thiran line uses for a delay in samples:
        the fraction is kept in [0.618, 1.618) where possible, which keeps the all-pass pole
        (-alpha) well inside the unit circle. */
    struct Split
    {
        int wholeSamples = 0;
        float alpha = 0.0f;
        bool interpolates = false; // false: an exact whole-sample delay of wholeSamples
    };

    static Split split (float delaySamples) noexcept;

    /** The longest delay the next prepare() makes room for (as the framework's delay line). */
    void setMaximumDelaySamples (int maximumDelaySamples) noexcept;

    /** Sizes the history for the maximum delay and blocks up to the prepared maximum block size, and clears it. */
    void prepare (const juce::dsp::ProcessSpec& spec);

    /** Lays out this unit's scratch in `owner`'s arena from the next prepare() on, instead of an
        arena of its own. Preparing thread, before prepare(). */
    void shareScratch (ScratchArena& owner) noexcept { scratch.shareWith (owner); }

    /** Sets the delay, limited to [0, maximum]; the all-pass memory is kept, as the framework does. */
    void setDelay (float delaySamples) noexcept;

    /** Clears history and all-pass memory. */
    void reset() noexcept;

    /** Delays n samples of one channel in place (any n). Audio thread. */
    void process (int channel, float* samples, int n) noexcept;

    /** Delays the first min(prepared, block) channels of the block in place, two at a time
        side by side. Audio thread. */
    void process (const juce::dsp::AudioBlock<float>& block) noexcept;

private:
    /** Moves n samples into the line, writes older + alpha newer (or the delayed sample when
        there is no fraction) to `out`, and moves the history along. */
    void delayWhole (int channel, const float* in, float* out, int n) noexcept;
    void processPair (int first, int second, float* firstSamples, float* secondSamples, int n) noexcept;

    struct Channel
    {
        std::vector<float> line; // `history` past samples, then room for a block
        float allPass = 0.0f;
    };

    std::vector<Channel> channels;
    ScratchArena scratch;
    ScratchArena::Span<float> pairs;
    int history = 1;
    int maximumBlockSize = 1;
    float maximumDelay = 0.0f;
    Split delay;
};
} // namespace dsp
