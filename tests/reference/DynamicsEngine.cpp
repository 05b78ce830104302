#include "DynamicsEngine.h"

#include <cmath>

namespace reference::dsp
{
namespace
{
constexpr float silenceDb = -200.0f;
constexpr float nepersPerDecibel = 0.11512925464970229f; // ln (10) / 20: exp (dB * this) is the linear gain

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

float levelDb (float sample) noexcept
{
    // 20 log10 |x| through the natural logarithm, which the C library computes much faster.
    constexpr float decibelsPerNeper = 8.6858896380650365f; // 20 / ln (10)
    return decibelsPerNeper * std::log (std::max (std::abs (sample), 1.0e-21f));
}

float gainFromDb (float db) noexcept
{
    return std::exp (db * nepersPerDecibel);
}

/** One-pole coefficient for a time constant in seconds, clamped to [0, 1]. */
float onePoleCoefficient (double seconds, double sampleRate) noexcept
{
    const double coefficient = 1.0 - std::exp (-1.0 / (seconds * sampleRate));
    return coefficient >= 0.0 ? (float) std::min (coefficient, 1.0) : 0.0f;
}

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
    sampleRate = newSampleRate;
    numChannels = std::max (0, newNumChannels);
    blockSize = std::max (1, maximumBlockSize);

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
    alignDelay.reset();
    alignDelay.prepare (spec);
    detectorDelay.reset();
    detectorDelay.prepare (spec);

    if (oversamplerHasStages)
    {
        oversampler.reset();
        oversampler.initProcessing ((size_t) blockSize);
    }

    levelBuffer.setSize (numChannels, blockSize);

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
    if (oversamplerHasStages)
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
    floorSmoothing = (float) (1.0 - std::exp (-0.25 / sampleRate));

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
    oversamplingFactor = factor;
    oversamplingStageCount = factor == 4 ? 2 : (factor == 2 ? 1 : 0);

    // Steeper first stage; later stages run at higher rates where a gentler filter suffices.
    using Oversampling = juce::dsp::Oversampling<float>;
    oversampler.clearOversamplingStages();
    for (int stage = 0; stage < oversamplingStageCount; ++stage)
    {
        if (stage == 0)
            oversampler.addOversamplingStage (Oversampling::filterHalfBandFIREquiripple, 0.05f, -90.0f, 0.06f, -75.0f);
        else
            oversampler.addOversamplingStage (Oversampling::filterHalfBandFIREquiripple, 0.1f, -90.0f + 10.0f * (float) stage,
                                              0.12f, -75.0f + 10.0f * (float) stage);
    }

    oversamplerHasStages = oversamplingStageCount > 0;
    if (oversamplerHasStages)
    {
        oversampler.reset();
        oversampler.initProcessing ((size_t) blockSize);
    }
    oversamplingLatency = oversamplerHasStages ? oversampler.getLatencyInSamples() : 0.0f;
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
        for (int start = 0; start < total; start += blockSize)
        {
            juce::AudioBuffer<float> piece (wet.getArrayOfWritePointers(), channels, start, std::min (blockSize, total - start));
            processPiece (piece);
        }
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
        compressedBuffer.copyFrom (c, 0, wet, c, 0, n);

    measureLevels (wet);
    detectorDelay.setDelay (detectorDelaySamples);
    for (int c = 0; c < channels; ++c)
        compress (c, n);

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

void DynamicsEngine::measureLevels (const juce::AudioBuffer<float>& wet) noexcept
{
    for (int c = 0; c < wet.getNumChannels(); ++c)
    {
        const auto* samples = wet.getReadPointer (c);
        auto* levels = levelBuffer.getWritePointer (c);
        for (int i = 0; i < wet.getNumSamples(); ++i)
            levels[i] = levelDb (samples[i]);
    }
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

void DynamicsEngine::compress (int channel, int n) noexcept
{
    const auto c = (size_t) channel;
    const double s = slope();
    const double maxReduction = getMaxReductionDb();
    const double release = timeCoefficient.load (std::memory_order_relaxed);
    const double fastDecayAbove = fastDecayAboveDb[c], floorLimit = floorLimitDb[c];
    const double excessToFloor = s > 0.1 ? 1.0 / s : 10.0;

    // The running state is carried in double precision within the block: the floor falls by
    // 2 dB/s and its smoothing moves by parts per million each sample, steps that single
    // precision would round to a few units in the last place (a drift of several per cent, and a
    // smoothed floor that stops short of the floor).
    double peak = peakLevelDb[c], floor = floorLevelDb[c], smoothedFloor = smoothedFloorDb[c];
    double expander = expanderGainDb[c], reduction = reductionDb[c], raw = rawReductionDb[c], excess = excessDb[c];

    const auto* levels = levelBuffer.getReadPointer (channel);
    auto* out = compressedBuffer.getWritePointer (channel);
    for (int i = 0; i < n; ++i)
    {
        const double x = levels[i];

        peak = std::max (x >= peak ? x : peak - peakReleaseDb, (double) silenceDb);

        // The floor follows the peaks at the threshold's distance and falls slowly when they drop.
        const double target = peak - thresholdDb;
        if (target >= floor)
            floor = target;
        else
            floor = std::max (floor - (floor > fastDecayAbove ? 5.0 : 1.0) * floorDecayDb, floorLimit);

        smoothedFloor += (floor - smoothedFloor) * floorSmoothing;

        if (smoothedFloor + thresholdDb - expanderDistanceDb > x)
            expander += (expanderRangeDb - expander) * attackCoefficient;
        else
            expander -= expander * expanderRelease;

        // The line carries levels relative to silence, so that its cleared state means "nothing
        // measured yet" rather than a full-scale peak.
        detectorDelay.pushSample (channel, (float) (peak - silenceDb));
        const double delayedPeak = (double) detectorDelay.popSample (channel) + silenceDb;

        const double over = delayedPeak - smoothedFloor;
        const double reduction1 = kneeReductionDb (over);
        const double reduction2 = kneeReductionDb (over - stageFeedback * reduction1 - stageOffset2Db);
        const double reduction3 = kneeReductionDb (over - stageFeedback * (reduction1 + reduction2) - stageOffset3Db);
        raw = reduction1 + reduction2 + reduction3;

        reduction += (raw - reduction) * (raw <= reduction ? release : attackCoefficient);

        // Reduction beyond the maximum is bled into the floor, which lowers `over` instead.
        if (reduction > maxReduction)
        {
            excess = (reduction - maxReduction) * excessRate;
            smoothedFloor += excess * excessToFloor;
            reduction = std::max (reduction - excess, 0.0);
        }

        out[i] *= gainFromDb ((float) -(reduction + expander));
    }

    peakLevelDb[c] = (float) peak;
    floorLevelDb[c] = (float) floor;
    smoothedFloorDb[c] = (float) smoothedFloor;
    expanderGainDb[c] = (float) expander;
    reductionDb[c] = (float) reduction;
    rawReductionDb[c] = (float) raw;
    excessDb[c] = (float) excess;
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
        auto block = juce::dsp::AudioBlock<float> (saturatorBuffer).getSubsetChannelBlock (0, (size_t) std::min (channels, oversamplerChannels));
        auto upsampled = oversampler.processSamplesUp (block);
        for (int c = 0; c < (int) block.getNumChannels(); ++c)
            shapeSaturation (c, upsampled.getChannelPointer ((size_t) c), (int) upsampled.getNumSamples());
        oversampler.processSamplesDown (block);
    }
    else
    {
        for (int c = 0; c < channels; ++c)
            shapeSaturation (c, saturatorBuffer.getWritePointer (c), n);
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

void DynamicsEngine::shapeSaturation (int channel, float* samples, int numSamples) noexcept
{
    const auto c = (size_t) channel;

    // Double precision for the same reason as in the compressor: the hold releases by about two
    // millionths of a dB per oversampled sample.
    double envelope = saturatorEnvelopeDb[c], hold = saturatorHoldDb[c], smooth = saturatorSmoothDb[c];

    // While the make-up has lifted the saturator by a dB or more, the held level does not fall,
    // so quiet passages are not driven harder and harder.
    const bool holdReleases = saturatorMakeup.getGainDb (channel) < holdReleaseMakeupLimitDb;

    for (int i = 0; i < numSamples; ++i)
    {
        const float v = samples[i];
        const double level = levelDb (v);

        // The envelope only rises; the hold below does the falling.
        if (level >= envelope)
            envelope = envelope * (1.0 - saturatorAttack) + level * saturatorAttack;
        envelope = std::max (envelope, (double) silenceDb);

        if (envelope >= hold)
        {
            smooth += envelope - hold;
            hold = envelope;
        }
        else if (holdReleases)
        {
            hold -= saturatorHoldRelease;
        }
        hold = std::max (hold, (double) saturatorHoldFloorDb);

        if (hold > smooth)
            smooth += (hold - smooth) * saturatorSmoothing;
        else
            smooth = hold;

        // Drive normalised so the held level sits at the ceiling, then back to the input's scale.
        const float drive = gainFromDb ((float) (driveCeilingDb - smooth));
        samples[i] = juce::dsp::FastMathApproximations::tanh (drive * v) / drive;
    }

    saturatorEnvelopeDb[c] = (float) envelope;
    saturatorHoldDb[c] = (float) hold;
    saturatorSmoothDb[c] = (float) smooth;
}

void DynamicsEngine::alignDry (juce::AudioBuffer<float>& wet) noexcept
{
    alignDelay.setDelay (oversamplingLatency);
    for (int c = 0; c < wet.getNumChannels(); ++c)
    {
        auto* w = wet.getWritePointer (c);
        for (int i = 0; i < wet.getNumSamples(); ++i)
        {
            alignDelay.pushSample (c, w[i]);
            w[i] = alignDelay.popSample (c);
        }
    }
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
} // namespace reference::dsp
