#include "SignalChain.h"

#include <cmath>

namespace reference::dsp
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
    {
        auto* samples = buffer.getWritePointer (channel);
        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            const float x = samples[i];
            samples[i] = std::isfinite (x) ? juce::jlimit (-largestInputMagnitude, largestInputMagnitude, x) : 0.0f;
        }
    }
}

bool isFinite (const juce::AudioBuffer<float>& buffer, int numChannels) noexcept
{
    for (int channel = 0; channel < numChannels; ++channel)
    {
        const auto* samples = buffer.getReadPointer (channel);
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            if (! std::isfinite (samples[i]))
                return false;
    }
    return true;
}

void prepareDelay (juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::Thiran>& delay,
                   int maximumDelaySamples,
                   const juce::dsp::ProcessSpec& spec)
{
    delay.setMaximumDelayInSamples (maximumDelaySamples);
    delay.reset();
    delay.prepare (spec);
}
} // namespace

SignalChain::SignalChain() = default;

void SignalChain::prepare (double sampleRate, int maximumBlockSize, int numChannels, const ParameterValues& values)
{
    // Some hosts announce no block size and then send blocks anyway: prepare for a common size
    // and let process() cut longer blocks into pieces of it.
    if (maximumBlockSize < 1)
        maximumBlockSize = fallbackBlockSize;

    if (! juce::exactlyEqual (sampleRate, currentSampleRate) || maximumBlockSize != preparedBlockSize || numChannels != preparedChannels)
        settingsChanged = true;
    currentSampleRate = sampleRate;
    preparedBlockSize = maximumBlockSize;
    preparedChannels = numChannels;

    if (isPrepared && ! settingsChanged)
        return;

    // A stream without channels or without a usable rate cannot be processed: audio passes through
    // undelayed until a usable preparation, which then runs in full.
    if (numChannels < 1 || ! (sampleRate > 0.0 && std::isfinite (sampleRate)))
    {
        isPrepared = false;
        settingsChanged = true;
        latencySamples = 0;
        return;
    }

    const juce::dsp::ProcessSpec spec { sampleRate, (juce::uint32) maximumBlockSize, (juce::uint32) numChannels };

    bypassCopy.setSize (numChannels, maximumBlockSize);
    wetBuffer.setSize (numChannels, maximumBlockSize);
    prepareDelay (bypassDelay, (int) (0.1 * sampleRate), spec);
    prepareDelay (dryDelay, (int) (0.1 * sampleRate), spec);
    taps.prepare (spec);
    bandConvolution.prepare (spec);
    equaliser.prepare (spec);
    dynamics.prepare (sampleRate, maximumBlockSize, numChannels);

    applyEngineSettings (values);

    // Preparing the convolution again installs the response just handed over, so the first
    // block already runs it (a response loaded later is built on the convolution's own thread).
    bandConvolution.prepare (spec);
    equaliser.setLevelDb (getLevelDb());
    loudnessMatcher.prepare (numChannels, maximumBlockSize, sampleRate, 8.0f, 0.0f, -1.0f, 0.1f);

    isPrepared = true;
    alignLatency();
    settingsChanged = false;
}

void SignalChain::applyEngineSettings (const ParameterValues& values)
{
    settingsApplied.store (1, std::memory_order_relaxed);
    dynamics.applyOperatingPoint();

    // The level is copied without redesigning the equaliser: a preparation designs it right
    // after, and the first block keeps the design the preparation made.
    levelDb.store (values.levelDb, std::memory_order_relaxed);
    setTimeMs (values.timeMs);
    setBypass (values.bypass);

    bandPass.design (currentSampleRate);
    installImpulseResponse();
}

void SignalChain::installImpulseResponse()
{
    // Handing the convolution a response makes it cross-fade into a new engine with empty history,
    // built on its background thread at a moment the audio thread cannot predict. The settings run
    // of the first block regenerates the very response the preparation installed, so only a
    // response that differs is handed over: the output for a given input stays deterministic.
    const auto& designed = bandPass.getImpulseResponse();
    const bool unchanged = designed.getNumChannels() == installedResponse.getNumChannels()
                           && designed.getNumSamples() == installedResponse.getNumSamples()
                           && std::equal (designed.getReadPointer (0),
                                          designed.getReadPointer (0) + designed.getNumSamples(),
                                          installedResponse.getReadPointer (0));
    if (unchanged)
        return;

    installedResponse.makeCopyOf (designed);
    juce::AudioBuffer<float> handedOver;
    handedOver.makeCopyOf (designed);
    bandConvolution.loadImpulseResponse (std::move (handedOver),
                                         currentSampleRate,
                                         juce::dsp::Convolution::Stereo::no,
                                         juce::dsp::Convolution::Trim::no,
                                         juce::dsp::Convolution::Normalise::no);
}

void SignalChain::alignLatency()
{
    // The wet path's centre plus everything after it must add up to a whole number of samples,
    // so the dry path and the bypass can be delayed by exactly the reported latency.
    const float total = taps.getCentreDelay() + dynamics.getLatencySamples() + bandPass.getLowpassFirCentre()
                        + bandPass.getHighpassFirCentre();
    dryDelaySamples = std::ceil (total);
    taps.setCentreDelay (taps.getCentreDelay() + (dryDelaySamples - total));
    bypassDelaySamples = dryDelaySamples;
    latencySamples = (int) dryDelaySamples;
}

void SignalChain::process (juce::AudioBuffer<float>& buffer, const ParameterValues& values) noexcept
{
    if (! isPrepared || buffer.getNumSamples() == 0 || buffer.getNumChannels() < preparedChannels)
        return;

    if (! firstBlockDone)
    {
        applyEngineSettings (values);
        firstBlockDone = true;
    }

    for (int start = 0; start < buffer.getNumSamples(); start += preparedBlockSize)
    {
        const int length = std::min (preparedBlockSize, buffer.getNumSamples() - start);
        juce::AudioBuffer<float> piece (buffer.getArrayOfWritePointers(), preparedChannels, start, length);
        processPiece (piece);
    }
}

void SignalChain::processPiece (juce::AudioBuffer<float>& buffer) noexcept
{
    const int numChannels = preparedChannels;
    const int numSamples = buffer.getNumSamples();

    sanitiseInput (buffer, numChannels);

    for (int channel = 0; channel < numChannels; ++channel)
        bypassCopy.copyFrom (channel, 0, buffer, channel, 0, numSamples);

    loudnessMatcher.measureInputLoudness (buffer);

    if (numChannels >= 2)
        encodeMidSide (buffer);

    auto dry = blockOf (buffer, numChannels, numSamples);
    auto wet = blockOf (wetBuffer, numChannels, numSamples);
    taps.process (dry, wet);

    dryDelay.setDelay (dryDelaySamples);
    dryDelay.process (juce::dsp::ProcessContextReplacing<float> (dry));

    if (bandPassArithmetic != BandPassArithmetic::fft)
        convolveExactly (wet);
    else
        bandConvolution.process (juce::dsp::ProcessContextReplacing<float> (wet));
    juce::AudioBuffer<float> wetView (wetBuffer.getArrayOfWritePointers(), numChannels, numSamples);
    dynamics.process (wetView);

    wet.multiplyBy (std::pow (10.0f, getLevelDb() / 20.0f));
    dry.add (wet);

    equaliser.process (dry);

    if (numChannels >= 2)
        decodeMidSide (buffer);

    loudnessMatcher.applyGain (buffer);
    loudnessMatcher.measureOutputLoudness (buffer);
    loudnessMatcher.updateMatchGain (numSamples);

    auto delayedInput = blockOf (bypassCopy, numChannels, numSamples);
    bypassDelay.setDelay (bypassDelaySamples);
    bypassDelay.process (juce::dsp::ProcessContextReplacing<float> (delayedInput));

    if (getBypassed() != 0)
        dry.copyFrom (delayedInput);

    // Sanitised input keeps every stage finite in practice; should some state still have gone
    // non-finite, it would stay so for the rest of the session. Start that state afresh instead.
    if (! isFinite (buffer, numChannels))
    {
        resetState();
        dry.clear();
    }
}

void SignalChain::convolveExactly (juce::dsp::AudioBlock<float>& wet) noexcept
{
    const int taps = installedResponse.getNumSamples();
    const auto* response = installedResponse.getReadPointer (0);
    const auto numSamples = (int) wet.getNumSamples();
    for (size_t channel = 0; channel < wet.getNumChannels(); ++channel)
    {
        // Double-precision history: taps - 1 past samples, then this block.
        auto& line = exactHistory[channel];
        line.resize ((size_t) (taps - 1), 0.0);
        auto* samples = wet.getChannelPointer (channel);
        line.insert (line.end(), samples, samples + numSamples);
        for (int i = 0; i < numSamples; ++i)
        {
            double sum = 0.0;
            float floatSum = 0.0f;
            for (int k = 0; k < taps; ++k)
            {
                sum += (double) response[k] * line[(size_t) (i + taps - 1 - k)];
                floatSum += response[k] * (float) line[(size_t) (i + taps - 1 - k)];
            }
            samples[i] = bandPassArithmetic == BandPassArithmetic::directDouble ? (float) sum : floatSum;
        }
        line.erase (line.begin(), line.begin() + numSamples);
    }
}

void SignalChain::resetState() noexcept
{
    for (auto& history : exactHistory)
        std::fill (history.begin(), history.end(), 0.0);
    taps.reset();
    dryDelay.reset();
    bypassDelay.reset();
    bandConvolution.reset();
    dynamics.reset();
    equaliser.reset();
    loudnessMatcher.reset();
}

void SignalChain::processHostBypassed (juce::AudioBuffer<float>& buffer) noexcept
{
    if (! isPrepared || buffer.getNumSamples() == 0 || buffer.getNumChannels() < preparedChannels)
        return;

    for (int start = 0; start < buffer.getNumSamples(); start += preparedBlockSize)
    {
        const int length = std::min (preparedBlockSize, buffer.getNumSamples() - start);
        juce::AudioBuffer<float> piece (buffer.getArrayOfWritePointers(), preparedChannels, start, length);
        sanitiseInput (piece, preparedChannels);
        auto block = blockOf (piece, preparedChannels, length);
        bypassDelay.setDelay (bypassDelaySamples);
        bypassDelay.process (juce::dsp::ProcessContextReplacing<float> (block));
    }
}

void SignalChain::setLevelDb (float newLevelDb) noexcept
{
    levelDb.store (newLevelDb, std::memory_order_relaxed);
    equaliser.setLevelDb (newLevelDb);
}

void SignalChain::setTimeMs (float newTimeMs) noexcept
{
    dynamics.setTimeCoefficient (timeCoefficientFor (newTimeMs, currentSampleRate));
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

    const float seconds = timeMs * 0.001f;
    auto coefficient = (float) (1.0 - std::exp (-1.0 / ((double) seconds * sampleRate)));

    if (! (coefficient >= 0.0f))
        return 0.0f;
    return coefficient > 1.0f ? 1.0f : coefficient;
}
} // namespace reference::dsp
