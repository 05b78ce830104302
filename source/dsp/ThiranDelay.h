#pragma once

#include <juce_dsp/juce_dsp.h>

#include <vector>

namespace dsp
{
/** A fractional delay: a whole-sample ring followed by a first-order Thiran all-pass,
    y[n] = x[n - D - 1] + alpha (x[n - D] - y[n - 1]), sample for sample what the framework's
    Thiran delay line computes (including its choice of D and alpha), without its per-sample
    bookkeeping.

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

    /** Sizes the ring for delays up to maximumDelaySamples and clears it. */
    void prepare (const juce::dsp::ProcessSpec& spec, int maximumDelaySamples);

    /** Sets the delay, limited to [0, maximum]; the all-pass memory is kept, as the framework does. */
    void setDelay (float delaySamples) noexcept;

    /** Clears ring and all-pass memory. */
    void reset() noexcept;

    /** Pushes one sample of a channel and returns the delayed one. Audio thread. */
    float pushAndPop (int channel, float sample) noexcept
    {
        auto& state = channels[(size_t) channel];
        state.ring[(size_t) state.position] = sample;
        const int newest = state.position + delay.wholeSamples;
        const float value1 = state.ring[(size_t) (newest >= ringSize ? newest - ringSize : newest)];
        const float value2 = state.ring[(size_t) (newest + 1 >= ringSize ? newest + 1 - ringSize : newest + 1)];
        state.position = state.position > 0 ? state.position - 1 : ringSize - 1;

        if (! delay.interpolates)
            return value1;
        state.allPass = value2 + delay.alpha * (value1 - state.allPass);
        return state.allPass;
    }

    /** Delays the first min(prepared, block) channels of the block in place. Audio thread. */
    void process (const juce::dsp::AudioBlock<float>& block) noexcept;

private:
    struct Channel
    {
        std::vector<float> ring;
        int position = 0;
        float allPass = 0.0f;
    };

    std::vector<Channel> channels;
    int ringSize = 2;
    float maximumDelay = 0.0f;
    Split delay;
};
} // namespace dsp
