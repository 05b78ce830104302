#pragma once

#include "CompressorDetector.h"
#include "CompressorKernels.h"
#include "common/ScratchArena.h"

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <vector>

namespace dsp
{
/** The compressor's gain computer with its floor tracking: from the detector's levels and peaks,
    the gain of every sample, -(reduction + expander) dB.

    - The floor follows the peaks at the threshold's distance below them and falls slowly (fast
      above a per-channel level) when they drop, down to a per-channel limit; a smoothed copy of it
      is what the rest measures against.
    - A small expander lowers levels far below the smoothed floor.
    - Three soft-knee stages, each seeing the level after 30 % of the earlier stages' reduction,
      sum to the raw reduction, which is smoothed with the attack and the release (the `time`
      parameter). Reduction beyond the maximum bleeds into the floor.

    Channels are handled in the detector's pairs, side by side and in double precision; the
    running state carries over from block to block in single precision. prepare() allocates (preparing thread); the rest is real-time safe. */
class CompressorGainComputer
{
public:
    /** In physical units. The defaults are the settings an engine is built with, before it meets
        its fixed operating point. */
    struct Settings
    {
        float thresholdDb = 7.5f;
        float ratio = 4.0f;
        float kneeWidthDb = 4.0f;
        /** Offsets of the second and third knee above the first. */
        float stageOffset2Db = 0.0f, stageOffset3Db = 0.0f;
        /** How much of the earlier stages' reduction the later ones see. */
        float stageFeedback = 0.3f;
        /** Attack of the reduction and of the expander (0: instant). */
        double attackSeconds = 0.0;
        /** The floor's smoothing (0: the engine's construction value, a tenth per sample). */
        double floorSmoothingSeconds = 0.0;
        float floorDecayDbPerSecond = 2.0f;
        float expanderDistanceDb = 47.5f, expanderRangeDb = 1.5f;
        double expanderReleaseSeconds = 0.001;
    };

    /** Sizes the state for the stream's channels and starts from the initial state: floors at
        their limits (-75 dB; -95 dB for channel 1, the side signal), nothing reduced. Preparing thread. */
    void prepare (const juce::dsp::ProcessSpec& spec);

    /** Lays out this unit's scratch in `owner`'s arena from the next prepare() on, instead of an
        arena of its own. Preparing thread, before prepare(). */
    void shareScratch (ScratchArena& owner) noexcept { scratch.shareWith (owner); }

    /** Returns to the initial state and the construction settings without reallocating. Audio thread. */
    void reset() noexcept;

    /** Moves to new settings. The running state moves along with a new threshold and ratio (the
        floor keeps its distance below the peaks, the reduction scales), and `makeupShift` tells
        how the compressor's make-up gain moves with them: gainDb * factor + offsetDb. Preparing
        thread, or the audio thread when nothing changes. */
    struct MakeupShift
    {
        float factor = 1.0f, offsetDb = 0.0f;
    };
    std::array<MakeupShift, 2> moveTo (const Settings& newSettings) noexcept;

    /** The one-pole coefficient per sample the reduction is released with, in [0, 1]. Audio thread. */
    void setReleaseCoefficient (float coefficient) noexcept { releaseCoefficient = coefficient; }

    /** Writes the gain of every sample of the detector's last block into gainsDb (its first
        min(prepared, block) channels). Audio thread. */
    void process (const CompressorDetector& detector, const juce::dsp::AudioBlock<float>& gainsDb) noexcept;

    /** Reduction of one stage in dB for a level `overDb` above its threshold: the soft knee around
        0 with the current ratio's slope. */
    float kneeReductionDb (float overDb) const noexcept;

    /** Largest smoothed reduction kept, in dB; anything above it bleeds into the floor. */
    float getMaxReductionDb() const noexcept;

    /** A channel's running state, kept in single precision from block to block. */
    struct ChannelState
    {
        float floorLevelDb = 0.0f, smoothedFloorDb = 0.0f, expanderGainDb = 0.0f;
        float rawReductionDb = 0.0f, reductionDb = 0.0f, excessDb = 0.0f;
    };

    /** A channel's running state (zeros for a channel that does not exist). Not concurrent with process(). */
    ChannelState getChannelState (int channel) const noexcept;

    const Settings& getSettings() const noexcept { return settings; }

private:
    simd::GainComputerCoefficients coefficientsFor (int pairIndex) const noexcept;
    float slope() const noexcept;
    void initialiseState() noexcept;

    Settings settings;
    double sampleRate = 44100.0;
    int numChannels = 0;
    float attackCoefficient = 1.0f, floorSmoothing = 0.1f, floorDecayDb = 0.0f, expanderRelease = 1.0f;
    float releaseCoefficient = 1.0f;
    float kneeHalfWidthDb = 2.0f;
    std::vector<float> fastDecayAboveDb, floorLimitDb;
    std::vector<ChannelState> channelStates;
    ScratchArena scratch;
    ScratchArena::Span<float> gainPairs, discardedLane;
    int blockSize = 0;
};
} // namespace dsp
