#pragma once

#include "LoudnessMeter.h"

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>
#include <vector>

namespace reference::dsp
{
/** Shapes the wet signal in place: a parallel compressor (three-stage soft-knee gain computer on a
    peak follower, with a slow adaptive floor, a small low-level expander and an automatic make-up
    gain; 33 % mixed in), then a parallel oversampled saturator whose drive is normalised to the
    signal's held peak level (24 % mixed in, the rest delayed to match the oversampling), then a
    slow output leveller that keeps the engine's output level at its input level.

    prepare() and applyOperatingPoint() run on the preparing thread (or once inside the first audio
    block); process() runs on the audio thread and never allocates. setTimeCoefficient() and the
    published reductions may be used from any thread. The oversampler holds two channels: with
    oversampling, any further channel (never in a mono or stereo plug-in) passes the saturator
    unshaped. */
class DynamicsEngine
{
public:
    /** Per-channel running state, for inspection. */
    struct ChannelState
    {
        float peakLevelDb, floorLevelDb, smoothedFloorDb, expanderGainDb;
        float rawReductionDb, reductionDb, excessDb;
        float saturatorEnvelopeDb, saturatorHoldDb, saturatorSmoothDb;
    };

    DynamicsEngine();

    /** Sizes every buffer, delay line and gain stage for the stream and resets all per-channel
        state to its initial values. Not on the audio thread. */
    void prepare (double sampleRate, int maximumBlockSize, int numChannels);
    void prepare (const juce::dsp::ProcessSpec& spec) { prepare (spec.sampleRate, (int) spec.maximumBlockSize, (int) spec.numChannels); }

    /** Moves the engine to its fixed operating point for the prepared rate: threshold, ratio and
        drive ceiling (shifting the running state along, which only the first call after
        construction actually does), gain-computer stage offsets, detector timing, the oversampling
        factor for the rate (stages rebuilt, and memory allocated, only when the factor changes) and
        the rate-dependent coefficients. Preparing thread, or the audio thread when nothing changes. */
    void applyOperatingPoint();

    /** The two parallel stages of process() on their own (the compressor with its make-up and
        33 % mix; the oversampled saturator with its make-up and 24 % mix), so a benchmark can time
        them. The buffer must fit the preparation (channels and length). Audio thread. */
    void runCompressorStage (juce::AudioBuffer<float>& wet) noexcept;
    void runSaturatorStage (juce::AudioBuffer<float>& wet) noexcept;

    /** Returns every running state (levels, floors, reductions, delay lines, oversampling filters,
        the three gain stages) to where a freshly prepared engine at the operating point starts,
        without reallocating. Audio thread. */
    void reset() noexcept;

    /** Processes the wet buffer in place: its first min(buffer, prepared) channels; others are left
        alone. Blocks longer than the prepared size are processed in pieces of it. Never allocates.
        Audio thread. */
    void process (juce::AudioBuffer<float>& wet) noexcept;

    /** The compressor's one-pole release coefficient per sample, in [0, 1]. Any thread. */
    void setTimeCoefficient (float coefficient) noexcept { timeCoefficient.store (coefficient, std::memory_order_relaxed); }
    float getTimeCoefficient() const noexcept { return timeCoefficient.load (std::memory_order_relaxed); }

    /** Delay of the engine's output in base-rate samples (fractional; 0 without oversampling), as
        set by applyOperatingPoint(). Preparing thread. */
    float getLatencySamples() const noexcept { return oversamplingLatency; }

    /** Oversampling factor of the saturator: 4, 2 or 1. Preparing thread. */
    int getOversamplingFactor() const noexcept { return oversamplingFactor; }

    /** The smoothed gain reduction of channel 0 or 1 in dB as of the end of the last block or
        preparation; 0 for any other channel. Any thread (for the editor). */
    float getPublishedReductionDb (int channel) const noexcept;

    /** Reduction of one gain-computer stage in dB for a level `overDb` above its threshold: the
        soft knee of width 4 dB around 0 with the current ratio's slope. Not concurrent with
        applyOperatingPoint(). */
    float kneeReductionDb (float overDb) const noexcept;

    /** Largest smoothed reduction kept, in dB; anything above it bleeds into the floor. Not
        concurrent with applyOperatingPoint(). */
    float getMaxReductionDb() const noexcept;

    /** Snapshot of one channel's state (zeros for a channel that does not exist). Not concurrent with process(). */
    ChannelState getChannelState (int channel) const noexcept;

    /** The three automatic gain stages, for inspection. Not concurrent with process(). */
    const metering::LoudnessMeter& getCompressorMakeup() const noexcept { return compressorMakeup; }
    const metering::LoudnessMeter& getSaturatorMakeup() const noexcept { return saturatorMakeup; }
    const metering::LoudnessMeter& getOutputLeveller() const noexcept { return outputLeveller; }

private:
    void processPiece (juce::AudioBuffer<float>& wet) noexcept;
    void measureLevels (const juce::AudioBuffer<float>& wet) noexcept;
    void compress (int channel, int numSamples) noexcept;
    void saturate (juce::AudioBuffer<float>& wet) noexcept;
    void shapeSaturation (int channel, float* samples, int numSamples) noexcept;
    void alignDry (juce::AudioBuffer<float>& wet) noexcept;
    void publishReduction() noexcept;
    double kneeReductionDb (double overDb) const noexcept;
    void setUpOversampling (int factor);
    void initialiseChannelState() noexcept;
    void shiftStateToOperatingPoint() noexcept;
    float slope() const noexcept;

    // Per-channel state.
    std::vector<float> floorLevelDb, smoothedFloorDb, saturatorHoldDb, saturatorSmoothDb, reductionDb;
    std::vector<float> peakLevelDb, saturatorEnvelopeDb, rawReductionDb, excessDb;

    bool operatingPointApplied = false;
    float thresholdDb = 7.5f;
    float compressorMix = 0.33f;
    float driveCeilingDb = -35.0f;
    float saturatorMix = 0.24f;

    juce::dsp::Oversampling<float> oversampler { oversamplerChannels };
    int oversamplingFactor = 1;
    float oversamplingLatency = 0.0f;
    int oversamplingStageCount = 0;
    bool oversamplerHasStages = true; // the framework starts it with one pass-through stage
    bool oversamplingSetUp = false;

    float expanderDistanceDb = 47.5f;
    std::vector<float> expanderGainDb;
    float expanderRangeDb = 1.5f;
    float expanderRelease = 1.0f;
    std::vector<float> fastDecayAboveDb, floorLimitDb;

    metering::LoudnessMeter compressorMakeup, saturatorMakeup, outputLeveller;

    juce::AudioBuffer<float> levelBuffer;
    double sampleRate = 44100.0;
    int numChannels = 0;
    int blockSize = 0;
    bool prepared = false;
    juce::AudioBuffer<float> saturatorBuffer, compressedBuffer;

    using ThiranDelay = juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::Thiran>;
    ThiranDelay alignDelay { 512 };
    ThiranDelay detectorDelay { 44100 };

    float peakReleaseDb = 0.01f;
    float floorDecayDb = 0.0f;
    float ratio = 4.0f;
    float kneeWidthDb = 4.0f, kneeHalfWidthDb = 2.0f;
    float detectorDelaySamples = 0.0f;
    float attackCoefficient = 1.0f;
    std::atomic<float> timeCoefficient { 1.0f };
    float saturatorAttack = 1.0f, saturatorSmoothing = 1.0f;
    float floorSmoothing = 0.1f;
    float stageOffset2Db = 0.0f, stageOffset3Db = 0.0f;
    float saturatorHoldRelease = 0.0f;
    float excessRate = 0.0f;

    std::array<std::atomic<float>, 2> publishedReductionDb {};

    static constexpr int oversamplerChannels = 2;
};
} // namespace reference::dsp
