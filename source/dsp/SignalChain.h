#pragma once

#include <juce_dsp/juce_dsp.h>

#include <atomic>

namespace dsp
{
/** Plain values of the three host parameters, as the chain needs them. */
struct ParameterValues
{
    float levelDb = -24.0f;
    float timeMs = 62.0f;
    float bypass = 0.0f;
};

/** The whole audio path of the plug-in, independent of the host shell.
    prepare() runs on the host's preparing thread, process() on the audio thread; the setters
    may be called from any thread at any time. */
class SignalChain
{
public:
    SignalChain();

    /** Sizes and configures everything for the given stream; a no-op when nothing changed. */
    void prepare (double sampleRate, int maximumBlockSize, int numChannels, const ParameterValues& values);

    /** Processes one block in place. Audio thread only. */
    void process (juce::AudioBuffer<float>& buffer, const ParameterValues& values) noexcept;

    /** The host's own bypass: the input delayed by the reported latency. Audio thread only. */
    void processHostBypassed (juce::AudioBuffer<float>& buffer) noexcept;

    /** Latency of the processed (and of the bypassed) output, in whole samples. */
    int getLatencySamples() const noexcept { return latencySamples; }

    /** Parameter dispatch: any thread. */
    void setLevelDb (float newLevelDb) noexcept;
    void setTimeMs (float newTimeMs) noexcept;
    void setBypass (float newBypassValue) noexcept;

    float getLevelDb() const noexcept { return levelDb.load (std::memory_order_relaxed); }
    float getTimeCoefficient() const noexcept { return timeCoefficient.load (std::memory_order_relaxed); }
    int getBypassed() const noexcept { return bypassed.load (std::memory_order_relaxed); }
    double getSampleRate() const noexcept { return currentSampleRate; }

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

    /** One-pole coefficient per sample for a time constant of timeMs at sampleRate, in [0, 1];
        exactly 1 for times below 0.0001 ms (or not a number). */
    static float timeCoefficientFor (float timeMs, double sampleRate) noexcept;

private:
    // Until the first preparation there is no stream; a defined rate keeps early `time`
    // changes sane, and the preparation recomputes the coefficient anyway.
    double currentSampleRate = 44100.0;
    int preparedBlockSize = 4096;
    int preparedChannels = 2;
    bool isPrepared = false;
    int latencySamples = 0;

    std::atomic<float> levelDb { -22.0f };
    std::atomic<float> timeCoefficient { 1.0f };
    std::atomic<int> bypassed { 0 };
    std::atomic<int> settingsApplied { 0 };
};
} // namespace dsp
