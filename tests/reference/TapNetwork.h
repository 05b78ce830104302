#pragma once

#include <juce_dsp/juce_dsp.h>

#include <array>

namespace reference::dsp
{
/** Ten pairs of short fractional delays around a centre delay, with decaying weights: the late
    tap of each pair adds, the early tap subtracts. For one channel the wet signal is the FIR
    h[m] = sum_k w_k (delta[m - c - d_k] - delta[m - c + d_k]): odd-symmetric around the centre c,
    so it carries no DC and adds a 90 degree phase offset on top of the delay c. The fractional
    delays are Thiran all-passes. */
class TapNetwork
{
public:
    static constexpr int maxTaps = 10;
    using Delay = juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::Thiran>;

    /** Sizes every delay line (0.2 s) and the work buffer for the stream and clears them;
        derives the base and centre delays from the rate. */
    void prepare (const juce::dsp::ProcessSpec& spec);

    /** Clears the delay lines without reallocating. */
    void reset() noexcept;

    /** Moves the centre of the pairs to centreDelaySamples and scales base delay and offsets with it. */
    void setCentreDelay (float centreDelaySamples) noexcept;

    /** Recomputes weights and offsets from the settings (clamping numTaps to 1..10). */
    void updateTapNetwork() noexcept;

    /** Writes the wet signal of `input` into `wet` (same channel count and length, at most the
        prepared size and exactly the prepared channel count). Audio thread; never allocates. */
    void process (const juce::dsp::AudioBlock<const float>& input, juce::dsp::AudioBlock<float>& wet) noexcept;

    float getCentreDelay() const noexcept { return tapCentreDelay; }
    float getBaseDelay() const noexcept { return tapBaseDelay; }
    int getNumTaps() const noexcept { return numTaps; }
    float getWeight (int tap) const noexcept { return tapWeights[(size_t) tap]; }
    float getOffset (int tap) const noexcept { return tapOffsets[(size_t) tap]; }

    /** Settings fixed at construction; public so a test can vary them. */
    float tapTimeMs = 0.14f;
    float tapSpread = 0.33f;
    float tapDecay = 0.2f;
    int numTaps = 10;

private:
    std::array<Delay, maxTaps> lateTapDelays;
    std::array<Delay, maxTaps> earlyTapDelays;
    juce::AudioBuffer<float> tapBuffer;

    float tapBaseDelay = 0.0f;
    float tapCentreDelay = 0.0f;
    std::array<float, maxTaps> tapWeights {};
    std::array<float, maxTaps> tapOffsets {};
};
} // namespace reference::dsp
