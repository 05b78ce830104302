#include "SignalChain.h"
#include "common/DspHelpers.h"

#include "common/BlockKernels.h"

#include <cmath>
#include <limits>

namespace dsp
{
namespace
{
juce::dsp::AudioBlock<float> blockOf (juce::AudioBuffer<float>& buffer, int numChannels, int numSamples) noexcept
{
    return juce::dsp::AudioBlock<float> (buffer).getSubsetChannelBlock (0, (size_t) numChannels).getSubBlock (0, (size_t) numSamples);
}

void encodeMidSide (juce::AudioBuffer<float>& buffer) noexcept
{
    auto* left = buffer.getWritePointer (0);
    auto* right = buffer.getWritePointer (1);
    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        const float side = (left[i] - right[i]) * 0.5f;
        const float mid = (left[i] + right[i]) * 0.5f;
        left[i] = mid;
        right[i] = side;
    }
}

void decodeMidSide (juce::AudioBuffer<float>& buffer) noexcept
{
    auto* mid = buffer.getWritePointer (0);
    auto* side = buffer.getWritePointer (1);
    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        const float right = mid[i] - side[i];
        mid[i] = mid[i] + side[i];
        side[i] = right;
    }
}

constexpr int fallbackBlockSize = 512;

// Far beyond any real signal (+120 dBFS), yet small enough that squared sums of a whole
// meter window stay finite in single precision.
constexpr float largestInputMagnitude = 1.0e6f;

/** Replaces what no stage can digest: non-finite samples become silence, absurd ones are limited. */
void sanitiseInput (juce::AudioBuffer<float>& buffer, int numChannels) noexcept
{
    for (int channel = 0; channel < numChannels; ++channel)
        simd::sanitise (buffer.getWritePointer (channel), (size_t) buffer.getNumSamples(), largestInputMagnitude);
}

bool isFinite (const juce::AudioBuffer<float>& buffer, int numChannels) noexcept
{
    for (int channel = 0; channel < numChannels; ++channel)
        if (! simd::allFinite (buffer.getReadPointer (channel), (size_t) buffer.getNumSamples()))
            return false;
    return true;
}
} // namespace

SignalChain::SignalChain() = default;

void SignalChain::prepare (const juce::dsp::ProcessSpec& announced)
{
    const double sampleRate = announced.sampleRate;
    int maximumBlockSize = (int) std::min<juce::uint32> (announced.maximumBlockSize, (juce::uint32) std::numeric_limits<int>::max());
    const int numChannels = (int) announced.numChannels;

    // Some hosts announce no block size and then send blocks anyway: prepare for a common size
    // and let process() cut longer blocks into pieces of it.
    if (maximumBlockSize < 1)
        maximumBlockSize = fallbackBlockSize;

    if (! juce::exactlyEqual (sampleRate, getSampleRate()) || maximumBlockSize != getPreparedBlockSize() || numChannels != getPreparedChannels())
        settingsChanged = true;
    currentSampleRate.store (sampleRate, std::memory_order_relaxed);
    preparedBlockSize.store (maximumBlockSize, std::memory_order_relaxed);
    preparedChannels.store (numChannels, std::memory_order_relaxed);

    if (isPrepared && ! settingsChanged)
        return;

    // A stream without channels or without a usable rate cannot be processed: audio passes through
    // undelayed until a usable preparation, which then runs in full.
    if (numChannels < 1 || ! (sampleRate > 0.0 && std::isfinite (sampleRate)))
    {
        isPrepared = false;
        settingsChanged = true;
        latencySamples.store (0, std::memory_order_relaxed);
        return;
    }

    const juce::dsp::ProcessSpec spec { sampleRate, (juce::uint32) maximumBlockSize, (juce::uint32) numChannels };

    simd::selectInstructionSet();
    scratch.startLayout();
    wetBuffer = scratch.reserveChannels (numChannels, maximumBlockSize);
    wetFilter.shareScratch (scratch);
    equaliser.shareScratch (scratch);
    dynamics.shareScratch (scratch);
    loudnessMatcher.shareScratch (scratch);
    bypassDelay.prepare (spec);
    dryDelay.prepare (spec);
    taps.prepare (spec);
    wetFilter.prepare (spec);
    equaliser.prepare (spec);
    dynamics.prepare (spec);

    applyEngineSettings();

    equaliser.setLevelDb (getLevelDb());
    loudnessMatcher.prepare (numChannels, maximumBlockSize, sampleRate, 8.0f, 0.0f, -1.0f, 0.1f);
    if (scratchPool.getBytes() != scratch.getBytes())
        scratchPool = ScratchPool::join (scratch.getBytes());

    isPrepared = true;
    alignLatency();
    buildWetResponse();
    settingsChanged = false;
}

void SignalChain::applyEngineSettings()
{
    settingsApplied.store (1, std::memory_order_relaxed);
    dynamics.applyOperatingPoint();

    // The parameters' current values are copied in. The level is copied without redesigning the
    // equaliser: a preparation designs it right after, and the first block keeps the design the
    // preparation made.
    if (parameters.levelDb != nullptr)
        levelDb.store (parameters.levelDb->load (std::memory_order_relaxed), std::memory_order_relaxed);
    if (parameters.timeMs != nullptr)
        setTimeMs (parameters.timeMs->load (std::memory_order_relaxed));
    if (parameters.bypass != nullptr)
        setBypass (parameters.bypass->load (std::memory_order_relaxed));

    bandPass.design (getSampleRate());
    installImpulseResponse();
}

void SignalChain::installImpulseResponse()
{
    // The settings run of the first block (on the audio thread) regenerates the very band-pass the
    // preparation installed: only a response that differs is folded in again, which allocates and locks.
    const auto& designed = bandPass.getImpulseResponse();
    const bool unchanged = designed.getNumChannels() == installedResponse.getNumChannels()
                           && designed.getNumSamples() == installedResponse.getNumSamples()
                           && std::equal (designed.getReadPointer (0),
                                          designed.getReadPointer (0) + designed.getNumSamples(),
                                          installedResponse.getReadPointer (0));
    if (unchanged)
        return;

    installedResponse.makeCopyOf (designed);
    buildWetResponse();
}

void SignalChain::buildWetResponse()
{
    // Both responses in double precision, so the one filter is at least as exact as the two were.
    const auto& tapResponse = taps.getImpulseResponse();
    const int bandLength = installedResponse.getNumChannels() > 0 ? installedResponse.getNumSamples() : 0;
    const auto* band = installedResponse.getReadPointer (0);
    std::vector<double> combined (tapResponse.size() + (size_t) std::max (bandLength, 1) - 1, 0.0);
    for (size_t i = 0; i < tapResponse.size(); ++i)
        for (int k = 0; k < bandLength; ++k)
            combined[i + (size_t) k] += tapResponse[i] * (double) band[k];

    wetResponse.assign (combined.begin(), combined.end());
    wetFilter.setImpulseResponse (wetResponse.data(), (int) wetResponse.size());
}

void SignalChain::alignLatency()
{
    // The wet path's centre plus everything after it must add up to a whole number of samples,
    // so the dry path and the bypass can be delayed by exactly the reported latency.
    const float total = taps.getCentreDelay() + dynamics.getLatencySamples() + bandPass.getLowpassFirCentre()
                        + bandPass.getHighpassFirCentre();
    const float dryDelaySamples = std::ceil (total);
    taps.setCentreDelay (taps.getCentreDelay() + (dryDelaySamples - total));
    const int latency = (int) dryDelaySamples;
    latencySamples.store (latency, std::memory_order_relaxed);
    dryDelay.setDelaySamples (latency);
    bypassDelay.setDelaySamples (latency);
}

void SignalChain::process (juce::AudioBuffer<float>& buffer) noexcept
{
    const int channels = getPreparedChannels();
    if (! isPrepared || buffer.getNumSamples() == 0 || buffer.getNumChannels() < channels)
        return;

    if (! firstBlockDone)
    {
        applyEngineSettings();
        firstBlockDone = true;
    }

    auto* arena = scratchPool.take();
    scratch.useMemory (arena);
    forEachPiece (buffer.getNumSamples(), getPreparedBlockSize(), [&] (int start, int length) {
        juce::AudioBuffer<float> piece (buffer.getArrayOfWritePointers(), channels, start, length);
        processPiece (piece);
    });
    scratchPool.giveBack (arena);
}

void SignalChain::processPiece (juce::AudioBuffer<float>& buffer) noexcept
{
    const int numChannels = getPreparedChannels();
    const int numSamples = buffer.getNumSamples();

    sanitiseInput (buffer, numChannels);
    auto dry = blockOf (buffer, numChannels, numSamples);
    bypassDelay.push (dry);

    loudnessMatcher.measureInputLoudness (buffer);

    if (numChannels >= 2)
        encodeMidSide (buffer);

    auto wetView = wetBuffer.view (numChannels, numSamples);
    auto wet = blockOf (wetView, numChannels, numSamples);
    wetFilter.process (dry, wet);
    dryDelay.process (dry);

    dynamics.process (wetView);

    const float levelGain = gainFromDb (getLevelDb());
    for (int channel = 0; channel < numChannels; ++channel)
        juce::FloatVectorOperations::addWithMultiply (dry.getChannelPointer ((size_t) channel),
                                                      wet.getChannelPointer ((size_t) channel), levelGain, numSamples);

    equaliser.process (dry);

    if (numChannels >= 2)
        decodeMidSide (buffer);

    loudnessMatcher.applyGain (buffer);
    loudnessMatcher.measureOutputLoudness (buffer);
    loudnessMatcher.updateMatchGain (numSamples);

    if (getBypassed() != 0)
        bypassDelay.popDelayed (dry);

    // Sanitised input keeps every stage finite in practice; should some state still have gone
    // non-finite, it would stay so for the rest of the session. Start that state afresh instead.
    if (! isFinite (buffer, numChannels))
    {
        resetState();
        dry.clear();
    }
}

void SignalChain::resetState() noexcept
{
    wetFilter.reset();
    dryDelay.reset();
    bypassDelay.reset();
    dynamics.reset();
    equaliser.reset();
    loudnessMatcher.reset();
}

void SignalChain::processHostBypassed (juce::AudioBuffer<float>& buffer) noexcept
{
    const int channels = getPreparedChannels();
    if (! isPrepared || buffer.getNumSamples() == 0 || buffer.getNumChannels() < channels)
        return;

    forEachPiece (buffer.getNumSamples(), getPreparedBlockSize(), [&] (int start, int length) {
        juce::AudioBuffer<float> piece (buffer.getArrayOfWritePointers(), channels, start, length);
        sanitiseInput (piece, channels);
        bypassDelay.process (blockOf (piece, channels, length));
    });
}

void SignalChain::setLevelDb (float newLevelDb) noexcept
{
    levelDb.store (newLevelDb, std::memory_order_relaxed);
    equaliser.setLevelDb (newLevelDb);
}

void SignalChain::setTimeMs (float newTimeMs) noexcept
{
    dynamics.setTimeCoefficient (timeCoefficientFor (newTimeMs, getSampleRate()));
}

void SignalChain::setBypass (float newBypassValue) noexcept
{
    // Truncation toward zero as the host's bool parameter delivers 0 or 1; anything unusable is "off".
    const int truncated = std::isfinite (newBypassValue) ? (int) juce::jlimit (-1.0e6f, 1.0e6f, newBypassValue) : 0;
    bypassed.store (truncated, std::memory_order_relaxed);
}

float SignalChain::getInputLoudness() const noexcept
{
    return loudnessMatcher.getInputLoudness();
}

float SignalChain::getOutputLoudness() const noexcept
{
    return loudnessMatcher.getOutputLoudness();
}

float SignalChain::getReductionDb (int channel) const noexcept
{
    return dynamics.getPublishedReductionDb (channel);
}

float SignalChain::timeCoefficientFor (float timeMs, double sampleRate) noexcept
{
    if (! (timeMs >= 0.0001f))
        return 1.0f;

    return onePoleCoefficient ((double) (timeMs * 0.001f), sampleRate);
}
} // namespace dsp
