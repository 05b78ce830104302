/*
 * Measures per-channel levels and short-term loudness, and turns their differences into a gain per
 * channel that is ramped across each block. measureReference and measureOutput fill level windows
 * that updateGain compares channel by channel. measureInputLoudness and measureOutputLoudness
 * store the two KWeightedWindow readings in atomics, which updateMatchGain compares to set one
 * gain shared by all channels. Each update first moves gainDb into previousGainDb, so calling an
 * update before applyGain in each block makes the ramp run from the last block's gain to the new
 * one.
 */
#include "LoudnessMeter.h"

#include "dsp/common/BlockKernels.h"
#include "dsp/common/DspHelpers.h"

#include <cmath>

namespace metering
{
namespace
{
// Below this a reference counts as silent: its stage may fall but never rise towards it.
constexpr float silentReferenceDb = -120.0f;

// The match gain steps by the whole (scaled) error once input and output differ by this much,
// so a large mismatch is corrected at once instead of at the slow rate.
constexpr float unlimitedStepDifferenceDb = 2.0f;

/** A step towards the error that follows it for small errors and stays near maxStep for larger
    ones. The framework's rational tanh is part of the behaviour: it is not bounded, so very large
    errors still step somewhat faster than maxStep. */
float limitedStep (float error, float maxStep) noexcept
{
    // A zero, negative or NaN maxStep gives no step at all, which also keeps the division below
    // away from zero.
    if (! (maxStep > 0.0f))
        return 0.0f;
    // With maxStep 0.1 dB, an error of 0.02 steps about 0.0197 dB, nearly the whole error. An
    // error of 0.5 gives tanh(5) and is held at about 0.1.
    return maxStep * juce::dsp::FastMathApproximations::tanh (error / maxStep);
}
} // namespace

LoudnessMeter::LoudnessMeter() = default;

void LoudnessMeter::prepare (int newNumChannels, int newMaximumBlockSize, double newSampleRate, float timeConstantSeconds,
                             float newMaxGainDb, float newMinGainDb, float newMaxRateDbPerSecond)
{
    newNumChannels = std::max (0, newNumChannels);
    // A change in channel count, rate or block size forces the reallocation below. The other
    // arguments are taken up without touching measured state.
    if (newNumChannels != numChannels || ! juce::exactlyEqual ((double) sampleRate, newSampleRate) || newMaximumBlockSize != maximumBlockSize)
        needsReset = true;

    numChannels = newNumChannels;
    maximumBlockSize = newMaximumBlockSize;
    sampleRate = (float) newSampleRate;

    smoothingCoefficient = dsp::onePoleCoefficient<float> (timeConstantSeconds, sampleRate);
    maxRateDbPerSecond = newMaxRateDbPerSecond;
    maxGainDb = newMaxGainDb;
    minGainDb = newMinGainDb;

    // On the first prepare or after a changed layout, all per-channel state is sized afresh and
    // the windows start empty, so every gain starts at 0 dB.
    if (! prepared || needsReset)
    {
        referenceLevelDb.assign ((size_t) numChannels, -200.0f);
        outputLevelDb.assign ((size_t) numChannels, -200.0f);
        gainDb.assign ((size_t) numChannels, 0.0f);
        previousGainDb.assign ((size_t) numChannels, 0.0f);
        inputLoudnessWindow.prepare (numChannels, maximumBlockSize, sampleRate);
        outputLoudnessWindow.prepare (numChannels, maximumBlockSize, sampleRate);
        referenceWindow.prepare (numChannels, sampleRate);
        outputWindow.prepare (numChannels, sampleRate);
    }
    else
    {
        // With the same layout, measurements and gains survive. Only the loudness windows' scratch
        // is reserved again, for an arena that may have been laid out afresh.
        inputLoudnessWindow.layOutScratch (maximumBlockSize);
        outputLoudnessWindow.layOutScratch (maximumBlockSize);
    }

    needsReset = false;
    prepared = true;
}

void LoudnessMeter::reset() noexcept
{
    std::fill (gainDb.begin(), gainDb.end(), 0.0f);
    std::fill (previousGainDb.begin(), previousGainDb.end(), 0.0f);
    std::fill (referenceLevelDb.begin(), referenceLevelDb.end(), -200.0f);
    std::fill (outputLevelDb.begin(), outputLevelDb.end(), -200.0f);
    inputLoudness.store (-200.0f, std::memory_order_relaxed);
    outputLoudness.store (-200.0f, std::memory_order_relaxed);
    inputLoudnessWindow.reset();
    outputLoudnessWindow.reset();
    referenceWindow.reset();
    outputWindow.reset();
}

void LoudnessMeter::measureReference (const juce::AudioBuffer<float>& buffer) noexcept
{
    if (! prepared)
        return;

    referenceWindow.accumulate (buffer);
    for (int c = 0; c < numChannels; ++c)
        referenceLevelDb[(size_t) c] = referenceWindow.channelLevelDb (c);
}

void LoudnessMeter::measureOutput (const juce::AudioBuffer<float>& buffer) noexcept
{
    if (! prepared)
        return;

    outputWindow.accumulate (buffer);
    for (int c = 0; c < numChannels; ++c)
        outputLevelDb[(size_t) c] = outputWindow.channelLevelDb (c);
}

void LoudnessMeter::applyGain (juce::AudioBuffer<float>& buffer) noexcept
{
    if (! prepared)
        return;

    // Only channels present in both the buffer and the prepared layout are scaled; any extra
    // buffer channels pass unchanged.
    const int channels = std::min (numChannels, buffer.getNumChannels());
    for (int c = 0; c < channels; ++c)
    {
        // The gains are stored in dB and converted here, so a change from 0 dB to -6 dB ramps from
        // 1.0 to about 0.5 across the block. Equal ends take the constant gain instead.
        const float startGain = dsp::gainFromDb (previousGainDb[(size_t) c]);
        const float endGain = dsp::gainFromDb (gainDb[(size_t) c]);
        if (juce::approximatelyEqual (startGain, endGain))
            buffer.applyGain (c, 0, buffer.getNumSamples(), startGain);
        else
            dsp::simd::applyGainRamp (buffer.getWritePointer (c), (size_t) buffer.getNumSamples(), startGain, endGain);
    }
}

float LoudnessMeter::boundedGainDb (float gain) const noexcept
{
    // NaN fails both comparisons, so it is tested explicitly and mapped to minGainDb, as are gains
    // below the minimum.
    if (gain < minGainDb || std::isnan (gain))
        return minGainDb;
    return gain > maxGainDb ? maxGainDb : gain;
}

void LoudnessMeter::updateGain (int numSamples) noexcept
{
    if (! prepared || numSamples <= 0)
        return;

    const auto blockLength = (float) numSamples;
    // At 48 kHz with 480-sample blocks, blockRate is 100 blocks per second and k is 480 times the
    // per-sample smoothing coefficient. A maxRateDbPerSecond of 10 then allows about 0.1 dB per
    // block.
    const float blockRate = sampleRate / blockLength;
    const float k = blockLength * smoothingCoefficient;
    const float maxStep = maxRateDbPerSecond / blockRate;

    for (size_t c = 0; c < (size_t) numChannels; ++c)
    {
        previousGainDb[c] = gainDb[c];
        float error = (referenceLevelDb[c] - outputLevelDb[c]) * k;
        // With a silent reference, an error of the same sign as the current gain is dropped. The
        // gain can therefore move back towards 0 dB but never further away from it.
        if (referenceLevelDb[c] < silentReferenceDb && previousGainDb[c] * error > 0.0f)
            error = 0.0f;

        gainDb[c] = boundedGainDb (gainDb[c] + limitedStep (error, maxStep));
    }
}

void LoudnessMeter::measureInputLoudness (const juce::AudioBuffer<float>& buffer) noexcept
{
    if (! prepared)
        return;

    inputLoudnessWindow.process (buffer);
    inputLoudness.store (inputLoudnessWindow.loudness(), std::memory_order_relaxed);
}

void LoudnessMeter::measureOutputLoudness (const juce::AudioBuffer<float>& buffer) noexcept
{
    if (! prepared)
        return;

    outputLoudnessWindow.process (buffer);
    outputLoudness.store (outputLoudnessWindow.loudness(), std::memory_order_relaxed);
}

void LoudnessMeter::updateMatchGain (int numSamples) noexcept
{
    if (! prepared || numSamples <= 0 || gainDb.empty())
        return;

    const auto blockLength = (float) numSamples;
    const float blockRate = sampleRate / blockLength;
    const float k = blockLength * smoothingCoefficient;

    // Only channel 0 is computed. The fills at the end copy its current and previous gain to every
    // other channel, so all channels ramp identically.
    previousGainDb[0] = gainDb[0];
    const float input = inputLoudness.load (std::memory_order_relaxed);
    const float difference = input - outputLoudness.load (std::memory_order_relaxed);
    float error = difference * k;
    if (input < silentReferenceDb && previousGainDb[0] * error > 0.0f)
        error = 0.0f;

    const float maxStep = maxRateDbPerSecond / blockRate;
    // A difference of 2 dB or more takes the whole scaled error. For example, input -14 and output
    // -18 LUFS step by 4 * k dB in one block, with no maxStep limit.
    const float step = std::abs (difference) < unlimitedStepDifferenceDb ? limitedStep (error, maxStep) : error;
    gainDb[0] = boundedGainDb (gainDb[0] + step);

    std::fill (gainDb.begin() + 1, gainDb.end(), gainDb[0]);
    std::fill (previousGainDb.begin() + 1, previousGainDb.end(), previousGainDb[0]);
}

void LoudnessMeter::copyReferenceLevelsFrom (const LoudnessMeter& source) noexcept
{
    if (! prepared)
        return;

    const auto count = std::min (referenceLevelDb.size(), source.referenceLevelDb.size());
    // Only the overlapping channels are copied; with fewer source channels, the rest keep their
    // own reference levels.
    std::copy (source.referenceLevelDb.begin(), source.referenceLevelDb.begin() + (std::ptrdiff_t) count, referenceLevelDb.begin());
}

void LoudnessMeter::scaleGainsDb (float factor, float offsetDb) noexcept
{
    if (! prepared)
        return;

    // The scaled gains are not bounded and previousGainDb is left as it is. An applyGain with no
    // update in between therefore ramps from the old gain to the scaled one.
    for (auto& gain : gainDb)
        gain = gain * factor + offsetDb;
}

float LoudnessMeter::valueOr (const std::vector<float>& values, int channel, float fallback) noexcept
{
    // Negative or out-of-range channels, and every channel before prepare sizes the vectors,
    // return the fallback.
    return juce::isPositiveAndBelow (channel, (int) values.size()) ? values[(size_t) channel] : fallback;
}

float LoudnessMeter::getGainDb (int channel) const noexcept { return valueOr (gainDb, channel, 0.0f); }
float LoudnessMeter::getPreviousGainDb (int channel) const noexcept { return valueOr (previousGainDb, channel, 0.0f); }
float LoudnessMeter::getReferenceLevelDb (int channel) const noexcept { return valueOr (referenceLevelDb, channel, -200.0f); }
float LoudnessMeter::getOutputLevelDb (int channel) const noexcept { return valueOr (outputLevelDb, channel, -200.0f); }
} // namespace metering
