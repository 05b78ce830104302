#pragma once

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

    /** Sizes the history for delays up to maximumDelaySamples and blocks up to the spec's
        maximum, and clears it. */
    void prepare (const juce::dsp::ProcessSpec& spec, int maximumDelaySamples);

    /** Sets the delay, limited to [0, maximum]; the all-pass memory is kept, as the framework does. */
    void setDelay (float delaySamples) noexcept;

    /** Clears history and all-pass memory. */
    void reset() noexcept;

    /** Delays n samples of one channel in place (any n). Audio thread. */
    void process (int channel, float* samples, int n) noexcept;

    /** Delays the first min(prepared, block) channels of the block in place. Audio thread. */
    void process (const juce::dsp::AudioBlock<float>& block) noexcept;

private:
    struct Channel
    {
        std::vector<float> line; // `history` past samples, then room for a block
        float allPass = 0.0f;
    };

    std::vector<Channel> channels;
    int history = 1;
    int maximumBlockSize = 1;
    float maximumDelay = 0.0f;
    Split delay;
};
} // namespace dsp
