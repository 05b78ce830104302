#pragma once

#include "BandPassDesigner.h"
#include "DynamicsEngine.h"
#include "FftConvolution.h"
#include "LevelEqualiser.h"
#include "TapNetwork.h"
#include "WholeSampleDelay.h"
#include "common/ScratchArena.h"
#include "common/ScratchPool.h"

#include "../metering/LoudnessMeter.h"

#include <juce_dsp/juce_dsp.h>

#include <atomic>

namespace dsp
{
/** Where the engine settings read the host parameters' current values: the parameter tree's raw
    values (level in dB, time in ms, bypass 0 or 1), which stay valid for the chain's life. */
struct ParameterSource
{
    const std::atomic<float>* levelDb = nullptr;
    const std::atomic<float>* timeMs = nullptr;
    const std::atomic<float>* bypass = nullptr;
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

    /** Connects the parameters' current values, which every application of the engine settings
        (each full preparation, and the first processed block) copies in. Changes while running
        come in through the setters below. Before preparation, on the constructing thread. */
    void connectParameters (const ParameterSource& source) noexcept { parameters = source; }

    /** Sizes and configures everything for the stream (a maximum block size of 0 means none was
        announced); does nothing when rate, maximum block size and channel count are unchanged
        since the last call. */
    void prepare (const juce::dsp::ProcessSpec& spec);

    /** Processes one block in place. Blocks longer than prepared are processed in pieces. Audio thread. */
    void process (juce::AudioBuffer<float>& buffer) noexcept;

    /** The host's own bypass: the input delayed by the reported latency, through the same delay
        as the `bypass` parameter uses. Audio thread. */
    void processHostBypassed (juce::AudioBuffer<float>& buffer) noexcept;

    /** Latency of the processed (and of the bypassed) output, in whole samples. */
    int getLatencySamples() const noexcept { return latencySamples.load (std::memory_order_relaxed); }

    /** Parameter dispatch: any thread. */
    void setLevelDb (float newLevelDb) noexcept;
    void setTimeMs (float newTimeMs) noexcept;
    void setBypass (float newBypassValue) noexcept;

    float getLevelDb() const noexcept { return levelDb.load (std::memory_order_relaxed); }
    float getTimeCoefficient() const noexcept { return dynamics.getTimeCoefficient(); }
    int getBypassed() const noexcept { return bypassed.load (std::memory_order_relaxed); }
    double getSampleRate() const noexcept { return currentSampleRate.load (std::memory_order_relaxed); }
    int getPreparedChannels() const noexcept { return preparedChannels.load (std::memory_order_relaxed); }
    int getPreparedBlockSize() const noexcept { return preparedBlockSize.load (std::memory_order_relaxed); }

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
    void applyEngineSettings();
    void installImpulseResponse();
    void buildWetResponse();
    void alignLatency();
    void processPiece (juce::AudioBuffer<float>& piece) noexcept;
    void resetState() noexcept;

    // Written by a preparation while the parameter setters and the getters may read them from
    // other threads (setTimeMs needs the rate).
    std::atomic<double> currentSampleRate { 44100.0 };
    std::atomic<int> preparedBlockSize { 4096 };
    std::atomic<int> preparedChannels { 2 };
    ParameterSource parameters;
    bool isPrepared = false;
    bool settingsChanged = true;
    bool firstBlockDone = false;

    DynamicsEngine dynamics;
    metering::LoudnessMeter loudnessMatcher;

    TapNetwork taps;
    WholeSampleDelay dryDelay;
    WholeSampleDelay bypassDelay;
    ScratchArena::Channels wetBuffer;

    // Every stage's scratch is one arena, taken for each block from the pool this chain shares
    // with every other chain of its size in the process.
    ScratchArena scratch;
    ScratchPool::Membership scratchPool;

    // The taps and the band-pass are both linear and time-invariant: the wet path runs them as one
    // filter, whose response is derived whenever either changes, through partitioned FFTs (see
    // docs/performance.md for what that saves).
    FftConvolution wetFilter;
    BandPassDesigner bandPass;
    juce::AudioBuffer<float> installedResponse;
    std::vector<float> wetResponse;

    LevelEqualiser equaliser;

    std::atomic<int> latencySamples { 0 };

    std::atomic<float> levelDb { -22.0f };
    std::atomic<int> bypassed { 0 };
    std::atomic<int> settingsApplied { 0 };
};
} // namespace dsp
