/*
 * Builds and runs the tap network. prepare derives the base delay from tapTimeMs and the rate and
 * puts the centre at (spread + 1) times the base. setCentreDelay keeps that ratio when the chain
 * moves the centre to reach a whole-sample latency. updateTapNetwork turns the settings into
 * normalised weights and offsets, which process reads for every tap of every block.
 */
#include "TapNetwork.h"

#include <cmath>

namespace reference::dsp
{
void TapNetwork::prepare (const juce::dsp::ProcessSpec& spec)
{
    tapBuffer.setSize ((int) spec.numChannels, (int) spec.maximumBlockSize);

    // At 48 kHz the lines hold 9600 samples, far above the largest delay used with the defaults:
    // base 6.72, centre 8.94, latest tap 8.94 + 8.72 = 17.66.
    const auto maximumDelaySamples = (int) (0.2 * spec.sampleRate);
    for (auto* delays : { &lateTapDelays, &earlyTapDelays })
        for (auto& delay : *delays)
        {
            delay.setMaximumDelayInSamples (maximumDelaySamples);
            delay.reset();
            delay.prepare (spec);
        }

    tapBaseDelay = (float) ((double) (tapTimeMs * 0.001f) * spec.sampleRate);
    tapCentreDelay = (tapSpread + 1.0f) * tapBaseDelay;
    updateTapNetwork();
}

void TapNetwork::reset() noexcept
{
    for (auto* delays : { &lateTapDelays, &earlyTapDelays })
        for (auto& delay : *delays)
            delay.reset();
}

void TapNetwork::setCentreDelay (float centreDelaySamples) noexcept
{
    tapCentreDelay = centreDelaySamples;
    tapBaseDelay = tapCentreDelay / (tapSpread + 1.0f);
    updateTapNetwork();
}

void TapNetwork::updateTapNetwork() noexcept
{
    numTaps = juce::jlimit (1, maxTaps, numTaps);

    std::array<float, maxTaps> weights {};
    weights[0] = 1.0f;
    // With decay 0.2 the weights run 1, 0.8, 0.64 and so on. Ten of them hold an energy of about
    // 2.75, so after normalising the first weight is about 0.60.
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
        // The largest offset, base × (1 + spread × (n − 1) / n), stays below the centre (spread +
        // 1) × base, so every early tap keeps a positive delay: 8.72 against 8.94 samples with the
        // defaults.
        tapOffsets[(size_t) k] = tapBaseDelay + (float) k * tapBaseDelay * tapSpread / (float) numTaps;
        tapWeights[(size_t) k] = weights[(size_t) k];
    }
}

void TapNetwork::process (const juce::dsp::AudioBlock<const float>& input, juce::dsp::AudioBlock<float>& wet) noexcept
{
    const auto numChannels = input.getNumChannels();
    const auto numSamples = input.getNumSamples();
    juce::dsp::AudioBlock<float> scratch = juce::dsp::AudioBlock<float> (tapBuffer).getSubBlock (0, numSamples);

    wet.clear();
    // Each tap recopies the input because its delay works in place, then adds into wet, which was
    // cleared first. Each tap owns its own delay line, so its history carries into the next block.
    auto runTap = [&] (Delay& delay, float delaySamples, float weight) {
        scratch.copyFrom (input);
        delay.setDelay (delaySamples);
        juce::dsp::ProcessContextReplacing<float> context (scratch);
        delay.process (context);
        for (size_t channel = 0; channel < numChannels; ++channel)
            juce::FloatVectorOperations::addWithMultiply (wet.getChannelPointer (channel),
                                                          scratch.getChannelPointer (channel),
                                                          weight,
                                                          (int) numSamples);
    };

    for (int k = 0; k < numTaps; ++k)
        runTap (lateTapDelays[(size_t) k], tapCentreDelay + tapOffsets[(size_t) k], tapWeights[(size_t) k]);
    for (int k = 0; k < numTaps; ++k)
        runTap (earlyTapDelays[(size_t) k], tapCentreDelay - tapOffsets[(size_t) k], -tapWeights[(size_t) k]);
}
} // namespace reference::dsp
