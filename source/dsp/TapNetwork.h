#pragma once

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <vector>

namespace dsp
{
/** Ten pairs of short fractional delays around a centre delay, with decaying weights: the late
    tap of each pair adds, the early tap subtracts. For one channel the wet signal is the FIR
    h[m] = sum_k w_k (delta[m - c - d_k] - delta[m - c + d_k]): odd-symmetric around the centre c,
    so it carries no DC and adds a 90 degree phase offset on top of the delay c. Each fractional
    delay is a first-order Thiran all-pass, as the framework's Thiran delay line computes it.

    The network is linear and time-invariant, so it is described by its impulse response, which
    the chain folds into the band-pass and runs as one filter. */
class TapNetwork
{
public:
    static constexpr int maxTaps = 10;

    /** Derives the base and centre delays from the rate, the weights, offsets and impulse
        response. Preparing thread. */
    void prepare (const juce::dsp::ProcessSpec& spec);

    /** Moves the centre of the pairs to centreDelaySamples and scales base delay and offsets with it.
        Preparing thread. */
    void setCentreDelay (float centreDelaySamples);

    /** Recomputes weights, offsets and the impulse response from the settings (clamping numTaps
        to 1..10). Preparing thread. */
    void updateTapNetwork();

    /** The network's impulse response: every tap's all-pass run until its tail is below 1e-12. */
    const std::vector<double>& getImpulseResponse() const noexcept { return impulseResponse; }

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
    void addTap (float delaySamples, double weight);
    void updateImpulseResponse();

    float tapBaseDelay = 0.0f;
    float tapCentreDelay = 0.0f;
    std::array<float, maxTaps> tapWeights {};
    std::array<float, maxTaps> tapOffsets {};
    std::vector<double> impulseResponse;
};
} // namespace dsp
