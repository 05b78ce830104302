#include "TapNetwork.h"

#include "ThiranDelay.h"

#include <cmath>

namespace dsp
{
namespace
{
// An all-pass tail below this (relative to its tap's weight) is left out of the response: far
// below the rounding of single-precision audio.
constexpr double negligibleTail = 1.0e-12;
} // namespace

void TapNetwork::prepare (const juce::dsp::ProcessSpec& spec)
{
    tapBaseDelay = (float) ((double) (tapTimeMs * 0.001f) * spec.sampleRate);
    tapCentreDelay = (tapSpread + 1.0f) * tapBaseDelay;
    updateTapNetwork();
}

void TapNetwork::setCentreDelay (float centreDelaySamples)
{
    tapCentreDelay = centreDelaySamples;
    tapBaseDelay = tapCentreDelay / (tapSpread + 1.0f);
    updateTapNetwork();
}

void TapNetwork::updateTapNetwork()
{
    numTaps = juce::jlimit (1, maxTaps, numTaps);

    std::array<float, maxTaps> weights {};
    weights[0] = 1.0f;
    for (int k = 1; k < numTaps; ++k)
        weights[(size_t) k] = weights[(size_t) k - 1] * (1.0f - tapDecay);

    float energy = 0.0f;
    for (int k = 0; k < numTaps; ++k)
        energy += weights[(size_t) k] * weights[(size_t) k];

    // Unit energy per side, so the wet level does not depend on how many taps there are.
    if (energy > 0.1f)
        for (int k = 0; k < numTaps; ++k)
            weights[(size_t) k] /= std::sqrt (energy);

    for (int k = 0; k < numTaps; ++k)
    {
        tapOffsets[(size_t) k] = tapBaseDelay + (float) k * tapBaseDelay * tapSpread / (float) numTaps;
        tapWeights[(size_t) k] = weights[(size_t) k];
    }
    updateImpulseResponse();
}

void TapNetwork::updateImpulseResponse()
{
    impulseResponse.clear();
    for (int k = 0; k < numTaps; ++k)
    {
        addTap (tapCentreDelay + tapOffsets[(size_t) k], tapWeights[(size_t) k]);
        addTap (tapCentreDelay - tapOffsets[(size_t) k], -tapWeights[(size_t) k]);
    }
}

void TapNetwork::addTap (float delaySamples, double weight)
{
    // y[n] = x[n - D - 1] + alpha (x[n - D] - y[n - 1]) answers an impulse with alpha at D,
    // then (1 - alpha^2) (-alpha)^m at D + 1 + m.
    const auto split = ThiranDelay::split (std::max (0.0f, delaySamples));
    const auto whole = (size_t) split.wholeSamples;
    auto add = [this] (size_t index, double value) {
        if (impulseResponse.size() <= index)
            impulseResponse.resize (index + 1, 0.0);
        impulseResponse[index] += value;
    };

    if (! split.interpolates)
    {
        add (whole, weight);
        return;
    }

    const double alpha = split.alpha;
    add (whole, weight * alpha);
    double term = weight * (1.0 - alpha * alpha);
    for (size_t m = whole + 1; std::abs (term) > negligibleTail * std::abs (weight); ++m)
    {
        add (m, term);
        term *= -alpha;
    }
}
} // namespace dsp
