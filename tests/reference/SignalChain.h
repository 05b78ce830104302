// The signal chain as first written (plain JUCE processors, one sample at a time), kept as the
// reference model for the tests and the benchmark: the plug-in's optimised chain must sound the same.

#pragma once

#include "dsp/BandPassDesigner.h"
#include "DynamicsEngine.h"
#include "LevelEqualiser.h"
#include "TapNetwork.h"

#include "LoudnessMeter.h"

#include <juce_dsp/juce_dsp.h>

#include <atomic>

namespace reference::dsp
{
// The band-pass is designed by the plug-in's own designer: the reference differs in how it runs it.
using ::dsp::BandPassDesigner;

/** Plain values of the three host parameters, as the chain needs them. */
struct ParameterValues
{
    float levelDb = -24.0f;
    float timeMs = 62.0f;
    float bypass = 0.0f;
};

/** The whole audio path of the plug-in, independent of the host shell.

    prepare() runs on the host's preparing thread and never concurrently with process(), which
    runs on the audio thread; the parameter setters and the read-only accessors may be called
    from any thread at any time. After the first processed block, process() never allocates,
    locks or waits, whatever the block length or channel count. */
class SignalChain
{
public:
    SignalChain();

    /** Sizes and configures everything for the given stream; does nothing when rate, maximum
        block size and channel count are unchanged since the last call. */
    void prepare (double sampleRate, int maximumBlockSize, int numChannels, const ParameterValues& values);

    /** Processes one block in place. Blocks longer than prepared are processed in pieces. Audio thread. */
    void process (juce::AudioBuffer<float>& buffer, const ParameterValues& values) noexcept;

    /** The host's own bypass: the input delayed by the reported latency, through the same delay
        as the `bypass` parameter uses. Audio thread. */
    void processHostBypassed (juce::AudioBuffer<float>& buffer) noexcept;

    /** Latency of the processed (and of the bypassed) output, in whole samples. */
    int getLatencySamples() const noexcept { return latencySamples; }

    /** Parameter dispatch: any thread. */
    void setLevelDb (float newLevelDb) noexcept;
    void setTimeMs (float newTimeMs) noexcept;
    void setBypass (float newBypassValue) noexcept;

    float getLevelDb() const noexcept { return levelDb.load (std::memory_order_relaxed); }
    float getTimeCoefficient() const noexcept { return dynamics.getTimeCoefficient(); }
    int getBypassed() const noexcept { return bypassed.load (std::memory_order_relaxed); }
    double getSampleRate() const noexcept { return currentSampleRate; }
    int getPreparedChannels() const noexcept { return preparedChannels; }
    int getPreparedBlockSize() const noexcept { return preparedBlockSize; }

    /** Raised (1) each time the engine settings are applied: at every full preparation and at the
        first processed block. The editor reads it on its timer and clears it once it has reset
        its controls. Any thread. */
    int getSettingsApplied() const noexcept { return settingsApplied.load (std::memory_order_relaxed); }
    void clearSettingsApplied() noexcept { settingsApplied.store (0, std::memory_order_relaxed); }

    /** Short-term loudness of the input and of the output in LUFS; -200 until measured. Any thread. */
    float getInputLoudness() const noexcept;
    float getOutputLoudness() const noexcept;

    /** The wet compressor's smoothed gain reduction in dB for channel 0 or 1, as published at the
        end of the last block (0 before). Any thread. */
    float getReductionDb (int channel) const noexcept;

    /** The parts of the chain, for inspection by tests. */
    const TapNetwork& getTapNetwork() const noexcept { return taps; }
    const DynamicsEngine& getDynamics() const noexcept { return dynamics; }
    const BandPassDesigner& getBandPass() const noexcept { return bandPass; }
    const metering::LoudnessMeter& getLoudnessMatcher() const noexcept { return loudnessMatcher; }

    /** One-pole coefficient per sample for a time constant of timeMs at sampleRate, in [0, 1];
        exactly 1 for times below 0.0001 ms (or not a number). */
    static float timeCoefficientFor (float timeMs, double sampleRate) noexcept;

    /** How the band-pass convolution is computed: with the framework's FFT, as the chain was
        written, or directly, summing in double or in single precision. The FFT's rounding is the
        one part of the design's arithmetic no other implementation can reproduce; the direct
        forms are other, equally valid roundings. They allocate on the audio thread: for
        comparisons only. */
    enum class BandPassArithmetic
    {
        fft,
        directDouble,
        directFloat
    };
    BandPassArithmetic bandPassArithmetic = BandPassArithmetic::fft;

private:
    using Delay = juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::Thiran>;

    void applyEngineSettings (const ParameterValues& values);
    void installImpulseResponse();
    void alignLatency();
    void processPiece (juce::AudioBuffer<float>& piece) noexcept;
    void resetState() noexcept;
    void convolveExactly (juce::dsp::AudioBlock<float>& wet) noexcept;

    double currentSampleRate = 44100.0;
    int preparedBlockSize = 4096;
    int preparedChannels = 2;
    bool isPrepared = false;
    bool settingsChanged = true;
    bool firstBlockDone = false;

    DynamicsEngine dynamics;
    metering::LoudnessMeter loudnessMatcher;

    TapNetwork taps;
    Delay dryDelay;
    Delay bypassDelay { 4096 };
    float dryDelaySamples = 0.0f;
    float bypassDelaySamples = 0.0f;
    juce::AudioBuffer<float> wetBuffer;
    juce::AudioBuffer<float> bypassCopy;

    juce::dsp::Convolution bandConvolution;
    BandPassDesigner bandPass;
    juce::AudioBuffer<float> installedResponse;
    std::array<std::vector<double>, 2> exactHistory;

    LevelEqualiser equaliser;

    int latencySamples = 0;

    std::atomic<float> levelDb { -22.0f };
    std::atomic<int> bypassed { 0 };
    std::atomic<int> settingsApplied { 0 };
};
} // namespace reference::dsp
