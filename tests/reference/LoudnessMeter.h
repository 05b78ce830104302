/*
 * Declares the reference loudness meter as SignalChain uses it. The chain calls
 * measureInputLoudness on each piece before processing, then applyGain, measureOutputLoudness and
 * updateMatchGain with the piece's sample count. It holds two K-weighted windows, one for input
 * and one for output loudness, and two power windows for per-channel reference and output levels.
 * Per-channel dB vectors hold the current and previous gains, and the loudness values are atomics
 * so other threads can read them.
 */
#pragma once

#include "KWeightedWindow.h"
#include "PowerWindow.h"

#include <atomic>
#include <vector>

namespace reference::metering
{
/** The reference's own meter: the interface and the design of metering::LoudnessMeter (whose
    header gives the contract of every method), holding the reference's weighting windows and
    applying its gains with the framework's ramp and std::pow. */
class LoudnessMeter
{
public:
    LoudnessMeter();

    // SignalChain passes 8, 0, -1 and 0.1 as the last four arguments.
    void prepare (int numChannels, int maximumBlockSize, double sampleRate, float timeConstantSeconds, float maxGainDb,
                  float minGainDb, float maxRateDbPerSecond);

    void reset() noexcept;
    void measureReference (const juce::AudioBuffer<float>& buffer) noexcept;
    void measureOutput (const juce::AudioBuffer<float>& buffer) noexcept;
    void applyGain (juce::AudioBuffer<float>& buffer) noexcept;
    void updateGain (int numSamples) noexcept;
    void measureInputLoudness (const juce::AudioBuffer<float>& buffer) noexcept;
    void measureOutputLoudness (const juce::AudioBuffer<float>& buffer) noexcept;
    void updateMatchGain (int numSamples) noexcept;
    float getInputLoudness() const noexcept { return inputLoudness.load (std::memory_order_relaxed); }
    float getOutputLoudness() const noexcept { return outputLoudness.load (std::memory_order_relaxed); }

    void copyReferenceLevelsFrom (const LoudnessMeter& source) noexcept;
    void scaleGainsDb (float factor, float offsetDb) noexcept;
    float getGainDb (int channel) const noexcept;
    float getPreviousGainDb (int channel) const noexcept;
    float getReferenceLevelDb (int channel) const noexcept;
    float getOutputLevelDb (int channel) const noexcept;

    bool isPrepared() const noexcept { return prepared; }
    int getNumChannels() const noexcept { return numChannels; }

private:
    static float valueOr (const std::vector<float>& values, int channel, float fallback) noexcept;
    float boundedGainDb (float gain) const noexcept;

    std::vector<float> gainDb { 0.0f };
    std::vector<float> previousGainDb { 0.0f };
    std::vector<float> referenceLevelDb { 0.0f };
    std::vector<float> outputLevelDb { 0.0f };
    // Both start at -200, which the chain reports until a measurement is made. The getters load
    // them with relaxed order, so a reader gets a recent value but no ordering against the meter's
    // other fields.
    std::atomic<float> inputLoudness { -200.0f };
    std::atomic<float> outputLoudness { -200.0f };
    int numChannels = 2;
    int maximumBlockSize = 4096;
    bool prepared = false;
    float sampleRate = 44100.0f;
    float smoothingCoefficient = 0.0f;
    float maxRateDbPerSecond = 0.0f;
    float maxGainDb = 0.0f;
    float minGainDb = 0.0f;
    KWeightedWindow inputLoudnessWindow;
    KWeightedWindow outputLoudnessWindow;
    PowerWindow referenceWindow;
    PowerWindow outputWindow;
    bool needsReset = true;
};
} // namespace reference::metering
