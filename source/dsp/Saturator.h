#pragma once

#include "HalfBandOversampler.h"
#include "SaturatorKernels.h"
#include "common/ScratchArena.h"

#include <juce_dsp/juce_dsp.h>

#include <vector>

namespace dsp
{
/** The wet signal's saturator, in place and oversampled: a level follower (an envelope that only
    rises, a hold that falls slowly while allowed, and a smoothing of the hold) sets a drive that
    puts the held level at the drive ceiling, and each sample becomes tanh (drive x) / drive.

    Channels are followed in pairs side by side; the follower's state carries over from block to
    block in single precision. The oversampler holds two channels: with oversampling, any further
    channel (never in a mono or stereo plug-in) passes unshaped.

    prepare() and setSettings() (when the oversampling factor changes) allocate; the rest is
    real-time safe. */
class Saturator
{
public:
    /** In physical units. The defaults are the settings an engine is built with, before it meets
        its fixed operating point: no oversampling and followers that jump at once. */
    struct Settings
    {
        float driveCeilingDb = -35.0f;
        int oversamplingFactor = 1; // 1, 2 or 4
        double attackSeconds = 0.0;
        double smoothingSeconds = 0.0;
        double holdReleaseDbPerSecond = 0.0;
        float holdFloorDb = -60.0f;
    };

    /** Sizes the oversampler and the scratch for the stream and starts from the initial state
        (envelope -200 dB, hold and smoothing at -25 dB). Preparing thread. */
    void prepare (const juce::dsp::ProcessSpec& spec);

    /** Lays out this unit's scratch in `owner`'s arena from the next prepare() on, instead of an
        arena of its own. Preparing thread, before prepare(). */
    void shareScratch (ScratchArena& owner) noexcept { scratch.shareWith (owner); }

    /** Takes new settings; the oversampler is rebuilt (and its memory cleared) only when its
        factor changes, which allocates. Preparing thread, or the audio thread when it does not. */
    void setSettings (const Settings& newSettings);

    /** Back to the initial state, without reallocating. Audio thread. */
    void reset() noexcept;

    /** Whether the hold of a channel may fall in the next block. Audio thread. */
    void allowHoldRelease (int channel, bool allowed) noexcept;

    /** Saturates the block's first min(block, prepared) channels in place; the block is at most
        the prepared length. Audio thread. */
    void process (const juce::dsp::AudioBlock<float>& block) noexcept;

    /** Delay of the oversampling round trip in base-rate samples (fractional; 0 without). */
    float getLatencySamples() const noexcept { return oversampler.getLatencySamples(); }
    int getOversamplingFactor() const noexcept { return oversampler.getFactor(); }

    const Settings& getSettings() const noexcept { return settings; }

    /** A channel's follower state in dB, kept in single precision from block to block. */
    struct ChannelState
    {
        float envelopeDb = -200.0f, holdDb = -25.0f, smoothDb = -25.0f;
    };

    /** A channel's follower state (zeros for a channel that does not exist). Not concurrent with process(). */
    ChannelState getChannelState (int channel) const noexcept;

private:
    void processPiece (const juce::dsp::AudioBlock<float>& piece) noexcept;
    void shape (float* const* channels, int count, int n) noexcept;
    bool followLevelPair (int first, int second, int n) noexcept;
    void initialiseState() noexcept;

    static constexpr int oversamplerChannels = 2;
    // Base-rate samples shaped at a time: at four times the rate, each piece's lines and scratch
    // stay within a few kilobytes.
    static constexpr int maximumPieceSamples = 128;

    Settings settings;
    double sampleRate = 44100.0;
    int numChannels = 0;
    int blockSize = 0;
    int pieceSize = 1;
    bool oversamplingSetUp = false;
    float attackCoefficient = 1.0f, smoothingCoefficient = 1.0f, holdReleaseDb = 0.0f;
    HalfBandOversampler oversampler;
    std::vector<ChannelState> channelStates;
    std::vector<simd::SaturatorState> pairStates; // within a block, in double precision
    std::vector<char> holdReleases;                   // per channel
    std::vector<float*> channelPointers;              // per channel
    ScratchArena scratch;
    ScratchArena::Channels levels, drives;
    ScratchArena::Span<float> levelPairs, drivePairs, discardedLane;
};
} // namespace dsp
