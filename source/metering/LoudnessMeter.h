#pragma once

#include "KWeightedWindow.h"
#include "PowerWindow.h"

#include <atomic>
#include <vector>

namespace metering
{
/** Measures audio over sliding windows and steers a gain (dB) so that one measured level follows
    another, applying it with a per-block ramp.

    Two uses: as a gain stage (one-second levels of a reference and of the gained signal, one gain
    per channel, updateGain), and as the input/output meter (three-second K-weighted loudness of the
    input and of the output, one shared gain, updateMatchGain).

    prepare() runs on the preparing thread and sizes all storage; every other method runs on the
    audio thread, never allocates whatever the block length or channel count, and does nothing while
    unprepared. Buffers with more channels than prepared are measured and gained on the prepared
    channels only; buffers with fewer channels on the ones they have. The two loudness readouts may
    be read from any thread. */
class LoudnessMeter
{
public:
    LoudnessMeter();

    /** Stores the settings. Rebuilds levels, gains, rings and filters (not the loudness readouts)
        only on the first call or when the channel count, rate or block size changed; otherwise
        gains and measurements carry on. Not on the audio thread while it runs. */
    void prepare (int numChannels, int maximumBlockSize, double sampleRate, float timeConstantSeconds, float maxGainDb,
                  float minGainDb, float maxRateDbPerSecond);

    /** Lays out the loudness windows' scratch in `owner`'s arena from the next prepare() on.
        Preparing thread, before prepare(). */
    void shareScratch (dsp::ScratchArena& owner) noexcept
    {
        inputLoudnessWindow.shareScratch (owner);
        outputLoudnessWindow.shareScratch (owner);
    }

    /** Returns to the state of a fresh preparation (gains 0 dB, nothing measured, readouts -200)
        without reallocating. Audio thread. */
    void reset() noexcept;

    /** Adds the buffer to the reference window and refreshes every channel's reference level. Audio thread. */
    void measureReference (const juce::AudioBuffer<float>& buffer) noexcept;

    /** Adds the (already gained) buffer to the output window and refreshes the output levels. Audio thread. */
    void measureOutput (const juce::AudioBuffer<float>& buffer) noexcept;

    /** Multiplies each channel by a linear ramp from the previous to the current gain. Audio thread. */
    void applyGain (juce::AudioBuffer<float>& buffer) noexcept;

    /** Moves each channel's gain one block's worth so its output level follows its reference level,
        rate-limited and bounded. A zero-length block moves nothing. Audio thread. */
    void updateGain (int numSamples) noexcept;

    /** Measures the short-term loudness of the input and publishes it. Audio thread. */
    void measureInputLoudness (const juce::AudioBuffer<float>& buffer) noexcept;

    /** Measures the short-term loudness of the output and publishes it. Audio thread. */
    void measureOutputLoudness (const juce::AudioBuffer<float>& buffer) noexcept;

    /** Moves the one gain shared by all channels one block's worth so that the output loudness
        follows the input loudness. A zero-length block moves nothing. Audio thread. */
    void updateMatchGain (int numSamples) noexcept;

    /** Last short-term loudness of the input / output in LUFS, -200 until measured. Any thread. */
    float getInputLoudness() const noexcept { return inputLoudness.load (std::memory_order_relaxed); }
    float getOutputLoudness() const noexcept { return outputLoudness.load (std::memory_order_relaxed); }

    /** Copies another stage's reference levels into this one, for a stage that follows the same
        reference without measuring it again. Channels the two do not share are left alone. Audio thread. */
    void copyReferenceLevelsFrom (const LoudnessMeter& source) noexcept;

    /** gainDb = gainDb * factor + offsetDb on every channel (the start of the next block's ramp is
        left alone); for moving a stage's state along with a change of its operating point. Not
        concurrent with the audio-thread methods; a no-op while unprepared. */
    void scaleGainsDb (float factor, float offsetDb) noexcept;

    /** The gain the next block's ramp ends at, in dB; 0 for a channel that does not exist. Audio thread. */
    float getGainDb (int channel) const noexcept;

    /** The gain the next block's ramp starts from, in dB; 0 for a channel that does not exist. Audio thread. */
    float getPreviousGainDb (int channel) const noexcept;

    /** Last one-second level of the reference / gained signal in dB; -200 for a channel that does not exist. Audio thread. */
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
} // namespace metering
