#include "DynamicsEngine.h"

#include "common/BlockKernels.h"
#include "common/DspHelpers.h"

#include <cmath>

namespace dsp
{
namespace
{
// The framework's Thiran delay line the engine aligned its dry part with held at most this many samples.
constexpr int alignDelayLimit = 512;

// The saturator's drive ceiling an engine is built with, before it meets the operating point.
constexpr float constructionDriveCeilingDb = -35.0f;

// The fixed operating point.
constexpr double detectorLookAheadSeconds = 0.0025;

CompressorGainComputer::Settings operatingGainComputer() noexcept
{
    CompressorGainComputer::Settings settings;
    settings.thresholdDb = 18.0f;
    settings.ratio = 3.5f;
    settings.stageOffset2Db = 7.2f;
    settings.stageOffset3Db = 12.6f;
    settings.attackSeconds = 0.05 - detectorLookAheadSeconds; // shortened by the detector's look-ahead
    settings.floorSmoothingSeconds = 4.0;
    return settings;
}

CompressorDetector::Settings operatingDetector() noexcept
{
    CompressorDetector::Settings settings;
    settings.lookAheadSeconds = detectorLookAheadSeconds;
    return settings;
}

Saturator::Settings operatingSaturator (double sampleRate) noexcept
{
    Saturator::Settings settings;
    settings.driveCeilingDb = -37.2f;
    settings.oversamplingFactor = sampleRate < 80000.0 ? 4 : (sampleRate < 160000.0 ? 2 : 1);
    settings.attackSeconds = 0.01;
    settings.smoothingSeconds = 0.05;
    settings.holdReleaseDbPerSecond = 0.4;
    return settings;
}

// The hold of the saturator may only release while the saturator's make-up gain is below this,
// so quiet passages are not driven harder and harder.
constexpr float holdReleaseMakeupLimitDb = 1.0f;
} // namespace

DynamicsEngine::DynamicsEngine()
{
    for (auto& published : publishedReductionDb)
        published.store (0.0f, std::memory_order_relaxed);
}

void DynamicsEngine::prepare (const juce::dsp::ProcessSpec& newSpec)
{
    sampleRate = newSpec.sampleRate;
    numChannels = (int) newSpec.numChannels;
    blockSize = std::max (1, (int) newSpec.maximumBlockSize);
    const juce::dsp::ProcessSpec spec { sampleRate, (juce::uint32) blockSize, (juce::uint32) numChannels };

    scratch.startLayout();
    gainComputer.shareScratch (scratch);
    detector.shareScratch (scratch);
    saturator.shareScratch (scratch);
    alignDelay.shareScratch (scratch);
    gainComputer.prepare (spec);
    detector.prepare (spec);
    saturator.prepare (spec);

    compressedBuffer = scratch.reserveChannels (numChannels, blockSize);
    saturatorBuffer = scratch.reserveChannels (numChannels, blockSize);
    gainsDb = scratch.reserveChannels (std::max (1, numChannels), blockSize);
    channelPointers.assign ((size_t) numChannels, nullptr);

    alignDelay.setMaximumDelaySamples (alignDelayLimit);
    alignDelay.prepare ({ sampleRate, (juce::uint32) blockSize, (juce::uint32) std::max (1, numChannels) });
    scratch.finishLayout();

    compressorMakeup.prepare (numChannels, blockSize, sampleRate, 4.0f, 15.0f, 0.0f, 0.2f);
    saturatorMakeup.prepare (numChannels, blockSize, sampleRate, 8.0f, 10.0f, -10.0f, 0.2f);
    outputLeveller.prepare (numChannels, blockSize, sampleRate, 4.0f, 5.0f, -5.0f, 0.0125f);

    prepared = true;
    publishReduction();
}

void DynamicsEngine::reset() noexcept
{
    if (! prepared)
        return;

    gainComputer.reset();
    detector.reset();
    saturator.reset();
    alignDelay.reset();
    compressorMakeup.reset();
    saturatorMakeup.reset();
    outputLeveller.reset();

    // A fresh engine meets the operating point with its construction settings, and that first
    // move shifts the state it starts from; replay it so a reset engine behaves like a fresh one.
    if (operatingPointApplied)
    {
        const auto shifts = gainComputer.moveTo (operatingGainComputer());
        for (const auto& shift : shifts)
            compressorMakeup.scaleGainsDb (shift.factor, shift.offsetDb);
        saturatorMakeup.scaleGainsDb (std::min ((saturator.getSettings().driveCeilingDb + 41.0f) / (constructionDriveCeilingDb + 41.0f), 5.0f), 0.0f);
    }
    publishReduction();
}

void DynamicsEngine::applyOperatingPoint()
{
    shiftStateToOperatingPoint();
    operatingPointApplied = true;
    detector.setSettings (operatingDetector());
    publishReduction();
}

void DynamicsEngine::shiftStateToOperatingPoint() noexcept
{
    // Threshold and ratio: the gain computer moves its floor and reduction along, and the
    // compressor's make-up moves with them.
    const auto shifts = gainComputer.moveTo (operatingGainComputer());
    for (const auto& shift : shifts)
        compressorMakeup.scaleGainsDb (shift.factor, shift.offsetDb);

    // Drive ceiling: the saturator's make-up follows the ceiling's distance from -41 dB.
    const auto saturatorSettings = operatingSaturator (sampleRate);
    saturatorMakeup.scaleGainsDb (std::min ((saturatorSettings.driveCeilingDb + 41.0f) / (saturator.getSettings().driveCeilingDb + 41.0f), 5.0f), 0.0f);
    saturator.setSettings (saturatorSettings);
}

juce::AudioBuffer<float> DynamicsEngine::viewOf (const juce::dsp::AudioBlock<float>& block) noexcept
{
    const int channels = std::min (numChannels, (int) block.getNumChannels());
    for (int c = 0; c < channels; ++c)
        channelPointers[(size_t) c] = block.getChannelPointer ((size_t) c);
    return juce::AudioBuffer<float> (channelPointers.data(), channels, (int) block.getNumSamples());
}

void DynamicsEngine::process (const juce::dsp::AudioBlock<float>& wet) noexcept
{
    const int channels = std::min ((int) wet.getNumChannels(), numChannels);
    const int total = (int) wet.getNumSamples();
    if (! prepared || channels <= 0 || total <= 0)
        return;

    // Views onto the channels the engine was prepared for, in pieces it has room for.
    forEachPiece (total, blockSize, [&] (int start, int length) {
        auto piece = viewOf (wet.getSubBlock ((size_t) start, (size_t) length));
        processPiece (piece);
    });
    publishReduction();
}

void DynamicsEngine::processPiece (juce::AudioBuffer<float>& wet) noexcept
{
    outputLeveller.measureReference (wet);
    compress (wet);
    saturate (wet);

    outputLeveller.applyGain (wet);
    outputLeveller.measureOutput (wet);
    outputLeveller.updateGain (wet.getNumSamples());
}

void DynamicsEngine::runCompressorStage (const juce::dsp::AudioBlock<float>& wet) noexcept
{
    auto view = viewOf (wet);
    compress (view);
}

void DynamicsEngine::runSaturatorStage (const juce::dsp::AudioBlock<float>& wet) noexcept
{
    auto view = viewOf (wet);
    saturate (view);
}

void DynamicsEngine::compress (juce::AudioBuffer<float>& wet) noexcept
{
    const int channels = wet.getNumChannels();
    const int n = wet.getNumSamples();
    compressorMakeup.copyReferenceLevelsFrom (outputLeveller);

    // The detector's and the gain computer's recurrences run sample after sample, two channels
    // side by side; the decibels to gains are then done for the whole block.
    const juce::dsp::AudioBlock<float> block (wet);
    detector.process (block);
    gainComputer.setReleaseCoefficient (timeCoefficient.load (std::memory_order_relaxed));
    auto gains = gainsDb.view (channels, n);
    gainComputer.process (detector, juce::dsp::AudioBlock<float> (gains));

    auto compressed = compressedBuffer.view (channels, n);
    for (int c = 0; c < channels; ++c)
    {
        compressed.copyFrom (c, 0, wet, c, 0, n);
        simd::applyGainsDb (compressed.getWritePointer (c), gains.getReadPointer (c), (size_t) n);
    }

    compressorMakeup.applyGain (compressed);
    compressorMakeup.measureOutput (compressed);
    compressorMakeup.updateGain (n);

    for (int c = 0; c < channels; ++c)
    {
        auto* mixed = wet.getWritePointer (c);
        const auto* compressedSamples = compressed.getReadPointer (c);
        for (int i = 0; i < n; ++i)
            mixed[i] += compressorMix * (compressedSamples[i] - mixed[i]);
    }
}

void DynamicsEngine::saturate (juce::AudioBuffer<float>& wet) noexcept
{
    const int channels = wet.getNumChannels();
    const int n = wet.getNumSamples();

    auto saturated = saturatorBuffer.view (channels, n);
    for (int c = 0; c < channels; ++c)
        saturated.copyFrom (c, 0, wet, c, 0, n);
    saturatorMakeup.measureReference (saturated);

    for (int c = 0; c < channels; ++c)
        saturator.allowHoldRelease (c, saturatorMakeup.getGainDb (c) < holdReleaseMakeupLimitDb);
    saturator.process (juce::dsp::AudioBlock<float> (saturated));

    saturatorMakeup.applyGain (saturated);
    saturatorMakeup.measureOutput (saturated);
    saturatorMakeup.updateGain (n);

    // The dry part waits for the oversampling's round trip.
    if (saturator.getLatencySamples() > 0.001f)
    {
        alignDelay.setDelay (saturator.getLatencySamples());
        alignDelay.process (juce::dsp::AudioBlock<float> (wet));
    }

    for (int c = 0; c < channels; ++c)
    {
        auto* mixed = wet.getWritePointer (c);
        const auto* saturatedSamples = saturated.getReadPointer (c);
        for (int i = 0; i < n; ++i)
            mixed[i] = mixed[i] * (1.0f - saturatorMix) + saturatedSamples[i] * saturatorMix;
    }
}

void DynamicsEngine::publishReduction() noexcept
{
    for (size_t c = 0; c < publishedReductionDb.size(); ++c)
        publishedReductionDb[c].store (gainComputer.getChannelState ((int) c).reductionDb, std::memory_order_relaxed);
}

float DynamicsEngine::getPublishedReductionDb (int channel) const noexcept
{
    return juce::isPositiveAndBelow (channel, (int) publishedReductionDb.size())
               ? publishedReductionDb[(size_t) channel].load (std::memory_order_relaxed)
               : 0.0f;
}

DynamicsEngine::ChannelState DynamicsEngine::getChannelState (int channel) const noexcept
{
    if (! juce::isPositiveAndBelow (channel, numChannels))
        return {};

    const auto computed = gainComputer.getChannelState (channel);
    const auto saturated = saturator.getChannelState (channel);
    return { detector.getPeakDb (channel), computed.floorLevelDb,   computed.smoothedFloorDb, computed.expanderGainDb,
             computed.rawReductionDb,      computed.reductionDb,    computed.excessDb,        saturated.envelopeDb,
             saturated.holdDb,             saturated.smoothDb };
}
} // namespace dsp
