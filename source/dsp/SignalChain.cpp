#include "SignalChain.h"

#include <cmath>

namespace dsp
{
SignalChain::SignalChain() = default;

void SignalChain::prepare (double sampleRate, int maximumBlockSize, int numChannels, const ParameterValues& values)
{
    const bool changed = sampleRate != currentSampleRate || maximumBlockSize != preparedBlockSize
                         || numChannels != preparedChannels;
    currentSampleRate = sampleRate;
    preparedBlockSize = maximumBlockSize;
    preparedChannels = numChannels;

    if (isPrepared && ! changed)
        return;

    setLevelDb (values.levelDb);
    setTimeMs (values.timeMs);
    setBypass (values.bypass);
    isPrepared = true;

    // A full preparation applies the engine settings afresh; an open editor resets its controls.
    settingsApplied.store (1, std::memory_order_relaxed);
}

void SignalChain::process (juce::AudioBuffer<float>&, const ParameterValues&) noexcept
{
}

void SignalChain::processHostBypassed (juce::AudioBuffer<float>&) noexcept
{
}

void SignalChain::setLevelDb (float newLevelDb) noexcept
{
    levelDb.store (newLevelDb, std::memory_order_relaxed);
}

void SignalChain::setTimeMs (float newTimeMs) noexcept
{
    timeCoefficient.store (timeCoefficientFor (newTimeMs, currentSampleRate), std::memory_order_relaxed);
}

void SignalChain::setBypass (float newBypassValue) noexcept
{
    // Truncation toward zero as the host's bool parameter delivers 0 or 1; anything unusable is "off".
    const int truncated = std::isfinite (newBypassValue) ? (int) juce::jlimit (-1.0e6f, 1.0e6f, newBypassValue) : 0;
    bypassed.store (truncated, std::memory_order_relaxed);
}

float SignalChain::getInputLoudness() const noexcept
{
    return -200.0f;
}

float SignalChain::getOutputLoudness() const noexcept
{
    return -200.0f;
}

float SignalChain::getReductionDb (int) const noexcept
{
    return 0.0f;
}

float SignalChain::timeCoefficientFor (float timeMs, double sampleRate) noexcept
{
    if (! (timeMs >= 0.0001f))
        return 1.0f;

    const float seconds = timeMs * 0.001f;
    auto coefficient = (float) (1.0 - std::exp (-1.0 / ((double) seconds * sampleRate)));

    if (! (coefficient >= 0.0f))
        return 0.0f;
    return coefficient > 1.0f ? 1.0f : coefficient;
}
} // namespace dsp
