#pragma once

#include "../metering/LoudnessMeter.h"
#include "CompressorDetector.h"
#include "CompressorGainComputer.h"
#include "Saturator.h"
#include "ThiranDelay.h"

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>
#include <vector>

namespace dsp
{
/** Shapes the wet signal in place: a parallel compressor (its level detection, its gain computer
    with the slow adaptive floor and the small expander, and an automatic make-up gain; 33 % mixed
    in), then a parallel oversampled saturator whose drive is normalised to the signal's held level
    (with its own make-up gain; 24 % mixed in, the rest delayed to match the oversampling), then a
    slow output leveller that keeps the engine's output level at its input level.

    The engine composes its parts, which are value members: `detector`, `gainComputer` and
    `saturator`, and the three gain stages `compressorMakeup`, `saturatorMakeup` and
    `outputLeveller`.

    prepare() and applyOperatingPoint() run on the preparing thread (or once inside the first audio
    block); process() runs on the audio thread and never allocates. setTimeCoefficient() and the
    published reductions may be used from any thread. */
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

    /** Sizes every part and gain stage for the stream and resets all per-channel state to its
        initial values. Not on the audio thread. */
    void prepare (const juce::dsp::ProcessSpec& spec);

    /** Lays out the engine's scratch (its stages' included) in `owner`'s arena from the next
        prepare() on, instead of an arena of its own. Preparing thread, before prepare(). */
    void shareScratch (ScratchArena& owner) noexcept { scratch.shareWith (owner); }

    /** Moves the engine to its fixed operating point for the prepared rate: threshold, ratio and
        drive ceiling (shifting the running state along, which only the first call after
        construction actually does), gain-computer stage offsets, detector timing, the oversampling
        factor for the rate (rebuilt, and memory allocated, only when the factor changes) and the
        rate-dependent coefficients. Preparing thread, or the audio thread when nothing changes. */
    void applyOperatingPoint();

    /** The two parallel stages of process() on their own (the compressor with its make-up and
        33 % mix; the oversampled saturator with its make-up and 24 % mix), so a benchmark can time
        them. The block must fit the preparation (channels and length). Audio thread. */
    void runCompressorStage (const juce::dsp::AudioBlock<float>& wet) noexcept;
    void runSaturatorStage (const juce::dsp::AudioBlock<float>& wet) noexcept;

    /** Returns every running state (the parts, the alignment delay, the three gain stages) to
        where a freshly prepared engine at the operating point starts, without reallocating.
        Audio thread. */
    void reset() noexcept;

    /** Processes the wet block in place: its first min(block, prepared) channels; others are left
        alone. Blocks longer than the prepared size are processed in pieces of it. Never allocates.
        Audio thread. */
    void process (const juce::dsp::AudioBlock<float>& wet) noexcept;

    /** The compressor's one-pole release coefficient per sample, in [0, 1]. Any thread. */
    void setTimeCoefficient (float coefficient) noexcept { timeCoefficient.store (coefficient, std::memory_order_relaxed); }
    float getTimeCoefficient() const noexcept { return timeCoefficient.load (std::memory_order_relaxed); }

    /** Delay of the engine's output in base-rate samples (fractional; 0 without oversampling), as
        set by applyOperatingPoint(). Preparing thread. */
    float getLatencySamples() const noexcept { return saturator.getLatencySamples(); }

    /** Oversampling factor of the saturator: 4, 2 or 1. Preparing thread. */
    int getOversamplingFactor() const noexcept { return saturator.getOversamplingFactor(); }

    /** The smoothed gain reduction of channel 0 or 1 in dB as of the end of the last block or
        preparation; 0 for any other channel. Any thread (for the editor). */
    float getPublishedReductionDb (int channel) const noexcept;

    /** The gain computer's knee and largest kept reduction (see CompressorGainComputer). Not
        concurrent with applyOperatingPoint(). */
    float kneeReductionDb (float overDb) const noexcept { return gainComputer.kneeReductionDb (overDb); }
    float getMaxReductionDb() const noexcept { return gainComputer.getMaxReductionDb(); }

    /** Snapshot of one channel's state (zeros for a channel that does not exist). Not concurrent with process(). */
    ChannelState getChannelState (int channel) const noexcept;

    /** The three automatic gain stages. Not concurrent with process(). */
    const metering::LoudnessMeter& getCompressorMakeup() const noexcept { return compressorMakeup; }
    const metering::LoudnessMeter& getSaturatorMakeup() const noexcept { return saturatorMakeup; }
    const metering::LoudnessMeter& getOutputLeveller() const noexcept { return outputLeveller; }

private:
    void processPiece (juce::AudioBuffer<float>& wet) noexcept;
    void compress (juce::AudioBuffer<float>& wet) noexcept;
    void saturate (juce::AudioBuffer<float>& wet) noexcept;
    juce::AudioBuffer<float> viewOf (const juce::dsp::AudioBlock<float>& block) noexcept;
    void publishReduction() noexcept;
    void shiftStateToOperatingPoint() noexcept;

    double sampleRate = 44100.0;
    int numChannels = 0;
    int blockSize = 0;
    bool prepared = false;
    bool operatingPointApplied = false;

    CompressorDetector detector;
    CompressorGainComputer gainComputer;
    Saturator saturator;
    metering::LoudnessMeter compressorMakeup, saturatorMakeup, outputLeveller;
    ThiranDelay alignDelay;

    float compressorMix = 0.33f;
    float saturatorMix = 0.24f;
    std::atomic<float> timeCoefficient { 1.0f };

    ScratchArena scratch;
    ScratchArena::Channels gainsDb, compressedBuffer, saturatorBuffer;
    std::vector<float*> channelPointers;
    std::array<std::atomic<float>, 2> publishedReductionDb {};
};
} // namespace dsp
