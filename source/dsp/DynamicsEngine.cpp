#include "DynamicsEngine.h"
#include "common/DspHelpers.h"

#include "DynamicsKernels.h"
#include "common/BlockKernels.h"

#include <cmath>

namespace dsp
{
namespace
{
constexpr float silenceDb = -200.0f;

// The framework's Thiran delay lines the engine was built with held at most this many samples.
constexpr int alignDelayLimit = 512;
constexpr int detectorDelayLimit = 44100;

// The settings an engine is built with, before it meets the fixed operating point.
constexpr float constructionThresholdDb = 7.5f;
constexpr float constructionRatio = 4.0f;
constexpr float constructionDriveCeilingDb = -35.0f;

// The fixed operating point.
constexpr float operatingThresholdDb = 18.0f;
constexpr float operatingRatio = 3.5f;
constexpr float operatingDriveCeilingDb = -37.2f;
constexpr float operatingStageOffset2Db = 7.2f;
constexpr float operatingStageOffset3Db = 12.6f;
constexpr double detectorDelaySeconds = 0.0025;
constexpr double attackSeconds = 0.05 - detectorDelaySeconds; // attack shortened by the detector's look-ahead

// Later gain-computer stages see the level after 30 % of the earlier stages' reduction.
constexpr float stageFeedback = 0.3f;

// The hold of the saturator may only release while the saturator's make-up gain is below this.
constexpr float holdReleaseMakeupLimitDb = 1.0f;
constexpr float saturatorHoldFloorDb = -60.0f;

int oversamplingFactorFor (double sampleRate) noexcept
{
    if (sampleRate < 80000.0)
        return 4;
    return sampleRate < 160000.0 ? 2 : 1;
}
} // namespace

DynamicsEngine::DynamicsEngine()
{
    for (auto& published : publishedReductionDb)
        published.store (0.0f, std::memory_order_relaxed);
}

void DynamicsEngine::prepare (double newSampleRate, int maximumBlockSize, int newNumChannels)
{
    prepare ({ newSampleRate, (juce::uint32) std::max (0, maximumBlockSize), (juce::uint32) std::max (0, newNumChannels) });
}

void DynamicsEngine::prepare (const juce::dsp::ProcessSpec& newSpec)
{
    sampleRate = newSpec.sampleRate;
    numChannels = (int) newSpec.numChannels;
    blockSize = std::max (1, (int) newSpec.maximumBlockSize);

    // Channel 1 (the side signal) may fall lower and decays fast from further down.
    const auto channels = (size_t) numChannels;
    fastDecayAboveDb.assign (channels, 10.0f);
    floorLimitDb.assign (channels, -75.0f);
    if (numChannels > 1)
    {
        fastDecayAboveDb[1] = -10.0f;
        floorLimitDb[1] = -95.0f;
    }
    floorDecayDb = (float) (2.0 / sampleRate);

    initialiseChannelState();

    compressedBuffer.setSize (numChannels, 4 * blockSize);
    saturatorBuffer.setSize (numChannels, 4 * blockSize);
    expanderRelease = onePoleCoefficient (0.001, sampleRate);

    const juce::dsp::ProcessSpec spec { sampleRate, (juce::uint32) blockSize, (juce::uint32) std::max (1, numChannels) };
    alignDelay.setMaximumDelaySamples (alignDelayLimit);
    alignDelay.prepare (spec);
    const int detectorDelayNeeded = (int) std::ceil (detectorDelaySeconds * std::max (sampleRate, 0.0)) + 1;
    detectorDelay.setMaximumDelaySamples (std::min (detectorDelayLimit, detectorDelayNeeded));
    detectorDelay.prepare (spec);
    oversampler.prepare ({ sampleRate, (juce::uint32) blockSize, (juce::uint32) oversamplerChannels });

    levelBuffer.setSize (std::max (1, numChannels), 4 * blockSize);
    gainBuffer.setSize (std::max (1, numChannels), 4 * blockSize);
    liftedPeaks.setSize (2, blockSize);
    levelPairs.assign ((size_t) (8 * blockSize), 0.0f);
    delayedPairs.assign ((size_t) (2 * blockSize), 0.0f);
    gainPairs.assign ((size_t) (8 * blockSize), 0.0f);
    discardedLane.assign ((size_t) (4 * blockSize), 0.0f);
    peakPairs.assign ((size_t) (2 * blockSize), 0.0);

    compressorMakeup.prepare (numChannels, blockSize, sampleRate, 4.0f, 15.0f, 0.0f, 0.2f);
    saturatorMakeup.prepare (numChannels, blockSize, sampleRate, 8.0f, 10.0f, -10.0f, 0.2f);
    outputLeveller.prepare (numChannels, blockSize, sampleRate, 4.0f, 5.0f, -5.0f, 0.0125f);

    prepared = true;
    publishReduction();
}

void DynamicsEngine::initialiseChannelState() noexcept
{
    // assign() with an unchanged size reuses the vectors' storage, so this also serves reset().
    const auto channels = (size_t) numChannels;
    floorLevelDb = floorLimitDb;
    smoothedFloorDb = floorLimitDb;
    saturatorHoldDb.assign (channels, -25.0f);
    saturatorSmoothDb.assign (channels, -25.0f);
    reductionDb.assign (channels, 0.0f);
    peakLevelDb.assign (channels, silenceDb);
    saturatorEnvelopeDb.assign (channels, silenceDb);
    rawReductionDb.assign (channels, 0.0f);
    excessDb.assign (channels, 0.0f);
    expanderGainDb.assign (channels, 0.0f);
}

void DynamicsEngine::reset() noexcept
{
    if (! prepared)
        return;

    initialiseChannelState();
    alignDelay.reset();
    detectorDelay.reset();
    oversampler.reset();
    compressorMakeup.reset();
    saturatorMakeup.reset();
    outputLeveller.reset();

    // A fresh engine meets the operating point with its construction settings, and that first
    // move shifts the state it starts from; replay it so a reset engine behaves like a fresh one.
    if (operatingPointApplied)
    {
        thresholdDb = constructionThresholdDb;
        ratio = constructionRatio;
        driveCeilingDb = constructionDriveCeilingDb;
        shiftStateToOperatingPoint();
    }
    publishReduction();
}

void DynamicsEngine::applyOperatingPoint()
{
    shiftStateToOperatingPoint();
    operatingPointApplied = true;

    detectorDelaySamples = (float) (detectorDelaySeconds * sampleRate);
    attackCoefficient = onePoleCoefficient (attackSeconds, sampleRate);

    const int factor = oversamplingFactorFor (sampleRate);
    if (! oversamplingSetUp || factor != oversamplingFactor)
        setUpOversampling (factor);

    const double oversampledRate = oversamplingFactor * sampleRate;
    saturatorAttack = onePoleCoefficient (0.01, oversampledRate);
    saturatorSmoothing = onePoleCoefficient (0.05, oversampledRate);
    saturatorHoldRelease = (float) (0.4 / oversampledRate);
    floorSmoothing = onePoleCoefficient (4.0, sampleRate);

    publishReduction();
}

void DynamicsEngine::shiftStateToOperatingPoint() noexcept
{
    // Threshold: keep the floor at the same distance below the peaks and scale what the
    // compressor has already reduced and made up.
    const float thresholdShiftDb = operatingThresholdDb - thresholdDb;
    const float thresholdScale = std::min (thresholdDb < 0.0f ? 19.0f : 19.0f / (thresholdDb + 1.0f), 1.5f);
    for (size_t c = 0; c < reductionDb.size(); ++c)
    {
        floorLevelDb[c] -= thresholdShiftDb;
        smoothedFloorDb[c] -= thresholdShiftDb;
        reductionDb[c] *= thresholdScale;
    }
    compressorMakeup.scaleGainsDb (thresholdScale, 0.025f * thresholdShiftDb);
    thresholdDb = operatingThresholdDb;

    stageOffset2Db = operatingStageOffset2Db;
    stageOffset3Db = operatingStageOffset3Db;

    // Ratio: reduction and make-up scale with the slope.
    const float ratioScale = std::min (ratio < 1.001f ? 1.0f : (1.0f - 1.0f / operatingRatio) / (1.0f - 1.0f / ratio), 1.5f);
    for (auto& reduction : reductionDb)
        reduction *= ratioScale;
    compressorMakeup.scaleGainsDb (ratioScale, 0.0f);
    ratio = operatingRatio;

    // Drive ceiling: the saturator's make-up follows the ceiling's distance from -41 dB.
    saturatorMakeup.scaleGainsDb (std::min ((operatingDriveCeilingDb + 41.0f) / (driveCeilingDb + 41.0f), 5.0f), 0.0f);
    driveCeilingDb = operatingDriveCeilingDb;
}

void DynamicsEngine::setUpOversampling (int factor)
{
    oversampler.setFactor (factor);
    oversamplingFactor = oversampler.getFactor();
    oversamplingLatency = oversampler.getLatencySamples();
    oversamplingSetUp = true;
}

void DynamicsEngine::process (juce::AudioBuffer<float>& wet) noexcept
{
    const int channels = std::min (wet.getNumChannels(), numChannels);
    const int total = wet.getNumSamples();
    if (! prepared || channels <= 0 || total <= 0)
        return;

    if (total <= blockSize && channels == wet.getNumChannels())
    {
        processPiece (wet);
    }
    else
    {
        // Views onto the channels the engine was prepared for, in pieces it has room for.
        forEachPiece (total, blockSize, [&] (int start, int length) {
            juce::AudioBuffer<float> piece (wet.getArrayOfWritePointers(), channels, start, length);
            processPiece (piece);
        });
    }
    publishReduction();
}

void DynamicsEngine::processPiece (juce::AudioBuffer<float>& wet) noexcept
{
    outputLeveller.measureReference (wet);
    runCompressorStage (wet);
    runSaturatorStage (wet);

    const int n = wet.getNumSamples();
    outputLeveller.applyGain (wet);
    outputLeveller.measureOutput (wet);
    outputLeveller.updateGain (n);
}

void DynamicsEngine::runCompressorStage (juce::AudioBuffer<float>& wet) noexcept
{
    const int channels = wet.getNumChannels();
    const int n = wet.getNumSamples();
    excessRate = sampleRate >= 1.0 ? (float) (0.05 * 44100.0 / sampleRate) : 0.0f;

    compressorMakeup.copyReferenceLevelsFrom (outputLeveller);

    compressedBuffer.setSize (channels, n, false, false, true);
    for (int c = 0; c < channels; ++c)
        simd::levelsDb (wet.getReadPointer (c), levelBuffer.getWritePointer (c), (size_t) n);

    // The gain computer is a chain of recurrences, sample after sample, two channels side by side;
    // the decibels to gains are then done for the whole block.
    detectorDelay.setDelay (detectorDelaySamples);
    int c = 0;
    for (; c + 1 < channels; c += 2)
        compressPair (c, c + 1, n);
    if (c < channels)
        compressPair (c, c, n);

    for (c = 0; c < channels; ++c)
    {
        compressedBuffer.copyFrom (c, 0, wet, c, 0, n);
        simd::applyGainsDb (compressedBuffer.getWritePointer (c), gainBuffer.getReadPointer (c), (size_t) n);
    }

    compressorMakeup.applyGain (compressedBuffer);
    compressorMakeup.measureOutput (compressedBuffer);
    compressorMakeup.updateGain (n);

    for (int c = 0; c < channels; ++c)
    {
        auto* w = wet.getWritePointer (c);
        const auto* compressed = compressedBuffer.getReadPointer (c);
        for (int i = 0; i < n; ++i)
            w[i] += compressorMix * (compressed[i] - w[i]);
    }
}

void DynamicsEngine::runSaturatorStage (juce::AudioBuffer<float>& wet) noexcept
{
    saturate (wet);
}

float DynamicsEngine::slope() const noexcept
{
    return 1.0f - 1.0f / ratio;
}

float DynamicsEngine::getMaxReductionDb() const noexcept
{
    return std::max (slope() * thresholdDb, 0.0f);
}

float DynamicsEngine::kneeReductionDb (float overDb) const noexcept
{
    return (float) kneeReductionDb ((double) overDb);
}

double DynamicsEngine::kneeReductionDb (double overDb) const noexcept
{
    if (overDb < -kneeHalfWidthDb)
        return 0.0;
    if (overDb <= kneeHalfWidthDb)
    {
        const double intoKnee = overDb + kneeHalfWidthDb;
        return slope() * intoKnee * intoKnee / (2.0 * kneeWidthDb);
    }
    return slope() * overDb;
}

void DynamicsEngine::compressPair (int first, int second, int n) noexcept
{
    // A lone channel runs in both lanes; the second lane's results are then dropped.
    const auto a = (size_t) first, b = (size_t) second;
    const bool pair = first != second;
    const double s = slope();
    simd::CompressorSettings settings { peakReleaseDb, thresholdDb, floorDecayDb, floorSmoothing, expanderDistanceDb,
                                        expanderRangeDb, attackCoefficient, expanderRelease,
                                        timeCoefficient.load (std::memory_order_relaxed), stageFeedback, stageOffset2Db,
                                        stageOffset3Db, s, kneeHalfWidthDb, kneeWidthDb, getMaxReductionDb(), excessRate,
                                        s > 0.1 ? 1.0 / s : 10.0, { fastDecayAboveDb[a], fastDecayAboveDb[b] },
                                        { floorLimitDb[a], floorLimitDb[b] } };
    simd::CompressorState state { { peakLevelDb[a], peakLevelDb[b] },         { floorLevelDb[a], floorLevelDb[b] },
                                  { smoothedFloorDb[a], smoothedFloorDb[b] }, { expanderGainDb[a], expanderGainDb[b] },
                                  { reductionDb[a], reductionDb[b] },         { rawReductionDb[a], rawReductionDb[b] },
                                  { excessDb[a], excessDb[b] } };

    simd::interleave (levelBuffer.getReadPointer (first), levelBuffer.getReadPointer (second), (size_t) n, levelPairs.data());

    // The detector's look-ahead delays the peaks (lifted by 200 dB, so that a cleared line means
    // "nothing measured yet" rather than a full-scale peak), one channel at a time.
    float* const lifted[2] = { liftedPeaks.getWritePointer (0), liftedPeaks.getWritePointer (1) };
    simd::followPeaks (levelPairs.data(), (size_t) n, settings, state, peakPairs.data(), lifted);
    detectorDelay.process (first, lifted[0], n);
    if (pair)
        detectorDelay.process (second, lifted[1], n);
    simd::interleave (lifted[0], lifted[pair ? 1 : 0], (size_t) n, delayedPairs.data());

    simd::computeCompressorGains (levelPairs.data(), peakPairs.data(), delayedPairs.data(), (size_t) n, settings, state,
                                  gainPairs.data());
    simd::deinterleave (gainPairs.data(), (size_t) n, gainBuffer.getWritePointer (first),
                        pair ? gainBuffer.getWritePointer (second) : discardedLane.data());

    for (size_t lane = 0; lane < (pair ? 2u : 1u); ++lane)
    {
        const auto c = lane == 0 ? a : b;
        peakLevelDb[c] = (float) state.peakDb[lane];
        floorLevelDb[c] = (float) state.floorDb[lane];
        smoothedFloorDb[c] = (float) state.smoothedFloorDb[lane];
        expanderGainDb[c] = (float) state.expanderDb[lane];
        reductionDb[c] = (float) state.reductionDb[lane];
        rawReductionDb[c] = (float) state.rawReductionDb[lane];
        excessDb[c] = (float) state.excessDb[lane];
    }
}

void DynamicsEngine::saturate (juce::AudioBuffer<float>& wet) noexcept
{
    const int channels = wet.getNumChannels();
    const int n = wet.getNumSamples();

    saturatorBuffer.setSize (channels, n, false, false, true);
    for (int c = 0; c < channels; ++c)
        saturatorBuffer.copyFrom (c, 0, wet, c, 0, n);
    saturatorMakeup.measureReference (saturatorBuffer);

    if (oversamplingFactor >= 2)
    {
        // The oversampler holds two channels: any further one (never in a mono or stereo
        // plug-in) passes the saturator unshaped.
        const int shaped = std::min (channels, oversamplerChannels);
        float* upsampled[oversamplerChannels] = {};
        for (int c = 0; c < shaped; ++c)
            upsampled[c] = oversampler.processUp (c, saturatorBuffer.getReadPointer (c), n);
        shapeSaturation (upsampled, shaped, oversamplingFactor * n);
        for (int c = 0; c < shaped; ++c)
            oversampler.processDown (c, saturatorBuffer.getWritePointer (c), n);
    }
    else
    {
        shapeSaturation (saturatorBuffer.getArrayOfWritePointers(), channels, n);
    }

    saturatorMakeup.applyGain (saturatorBuffer);
    saturatorMakeup.measureOutput (saturatorBuffer);
    saturatorMakeup.updateGain (n);

    if (oversamplingLatency > 0.001f)
        alignDry (wet);

    for (int c = 0; c < channels; ++c)
    {
        auto* w = wet.getWritePointer (c);
        const auto* saturated = saturatorBuffer.getReadPointer (c);
        for (int i = 0; i < n; ++i)
            w[i] = w[i] * (1.0f - saturatorMix) + saturated[i] * saturatorMix;
    }
}

void DynamicsEngine::shapeSaturation (float* const* channels, int count, int n) noexcept
{
    // Levels for the whole block, the held-level recurrence sample by sample (two channels at a
    // time), then drive and curve for the whole block again.
    for (int c = 0; c < count; ++c)
        simd::levelsDb (channels[c], levelBuffer.getWritePointer (c), (size_t) n);

    for (int c = 0; c < count; c += 2)
    {
        const int second = std::min (c + 1, count - 1);
        const bool steady = followSaturatorLevelPair (c, second, n);
        for (int k = c; k <= second; ++k)
        {
            // A held level that did not move leaves one drive for the whole block.
            if (steady && n > 0)
                simd::saturateWithDrive (channels[k], (size_t) n, gainBuffer.getSample (k, 0));
            else
                simd::saturate (channels[k], gainBuffer.getReadPointer (k), (size_t) n);
        }
    }
}

bool DynamicsEngine::followSaturatorLevelPair (int first, int second, int n) noexcept
{
    // Double precision for the same reason as in the compressor: the hold releases by about two
    // millionths of a dB per oversampled sample. While the make-up has lifted the saturator by a dB
    // or more, the held level does not fall, so quiet passages are not driven harder and harder.
    const auto a = (size_t) first, b = (size_t) second;
    const bool pair = first != second;
    const simd::SaturatorSettings settings { saturatorAttack,
                                             saturatorHoldRelease,
                                             saturatorSmoothing,
                                             saturatorHoldFloorDb,
                                             driveCeilingDb,
                                             { saturatorMakeup.getGainDb (first) < holdReleaseMakeupLimitDb,
                                               saturatorMakeup.getGainDb (second) < holdReleaseMakeupLimitDb },
                                             { simd::maximum (levelBuffer.getReadPointer (first), (size_t) n),
                                               simd::maximum (levelBuffer.getReadPointer (second), (size_t) n) } };
    simd::SaturatorState state { { saturatorEnvelopeDb[a], saturatorEnvelopeDb[b] },
                                 { saturatorHoldDb[a], saturatorHoldDb[b] },
                                 { saturatorSmoothDb[a], saturatorSmoothDb[b] } };

    simd::interleave (levelBuffer.getReadPointer (first), levelBuffer.getReadPointer (second), (size_t) n, levelPairs.data());
    const bool steady = simd::followSaturatorLevel (levelPairs.data(), (size_t) n, settings, state, gainPairs.data());
    simd::deinterleave (gainPairs.data(), (size_t) n, gainBuffer.getWritePointer (first),
                        pair ? gainBuffer.getWritePointer (second) : discardedLane.data());

    for (size_t lane = 0; lane < (pair ? 2u : 1u); ++lane)
    {
        const auto c = lane == 0 ? a : b;
        saturatorEnvelopeDb[c] = (float) state.envelopeDb[lane];
        saturatorHoldDb[c] = (float) state.holdDb[lane];
        saturatorSmoothDb[c] = (float) state.smoothDb[lane];
    }
    return steady;
}

void DynamicsEngine::alignDry (juce::AudioBuffer<float>& wet) noexcept
{
    alignDelay.setDelay (oversamplingLatency);
    alignDelay.process (juce::dsp::AudioBlock<float> (wet));
}

void DynamicsEngine::publishReduction() noexcept
{
    for (size_t c = 0; c < publishedReductionDb.size(); ++c)
        publishedReductionDb[c].store (c < reductionDb.size() ? reductionDb[c] : 0.0f, std::memory_order_relaxed);
}

float DynamicsEngine::getPublishedReductionDb (int channel) const noexcept
{
    return juce::isPositiveAndBelow (channel, (int) publishedReductionDb.size())
               ? publishedReductionDb[(size_t) channel].load (std::memory_order_relaxed)
               : 0.0f;
}

DynamicsEngine::ChannelState DynamicsEngine::getChannelState (int channel) const noexcept
{
    if (! juce::isPositiveAndBelow (channel, (int) reductionDb.size()))
        return {};

    const auto c = (size_t) channel;
    return { peakLevelDb[c], floorLevelDb[c], smoothedFloorDb[c], expanderGainDb[c], rawReductionDb[c],
             reductionDb[c], excessDb[c], saturatorEnvelopeDb[c], saturatorHoldDb[c], saturatorSmoothDb[c] };
}
} // namespace dsp
