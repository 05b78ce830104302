#pragma once

#include "ThiranDelay.h"

#include <juce_dsp/juce_dsp.h>

#include <vector>

namespace dsp
{
/** The compressor's level detection: every sample's level in dB, a peak follower that takes any
    higher level at once and falls by a fixed step per sample otherwise, and a look-ahead delay
    through which the gain computer sees the peaks (so it acts a little before the level it reacts
    to arrives).

    Channels are handled in pairs side by side (0 and 1, 2 and 3, ...; a last lone channel on its
    own), and the results are kept per pair for CompressorGainComputer. The peaks carry over from
    block to block in single precision.

    prepare() allocates (preparing thread); the rest is real-time safe. */
class CompressorDetector
{
public:
    struct Settings
    {
        /** How far a held peak falls per sample, in dB. */
        float releaseDbPerSample = 0.01f;
        /** How far ahead of the levels the peaks are seen, in seconds (none until set). */
        double lookAheadSeconds = 0.0;
    };

    /** What one pair of channels yields for a block: their levels (dB), their peaks (dB, double)
        and their peaks through the look-ahead delay, lifted by 200 dB, all interleaved. */
    struct PairDetection
    {
        const float* levelPairs;
        const double* peakPairs;
        const float* delayedLiftedPeakPairs;
    };

    /** Sizes the scratch and the look-ahead line for the stream, and starts with nothing
        detected (peaks at -200 dB). Preparing thread. */
    void prepare (const juce::dsp::ProcessSpec& spec);

    /** Lays out this unit's scratch in `owner`'s arena from the next prepare() on, instead of an
        arena of its own. Preparing thread, before prepare(). */
    void shareScratch (ScratchArena& owner) noexcept { scratch.shareWith (owner); }

    /** Takes new settings; the look-ahead changes with the next block. Not concurrent with process(). */
    void setSettings (const Settings& newSettings) noexcept;

    /** Forgets every peak and clears the look-ahead line. Audio thread. */
    void reset() noexcept;

    /** Detects the block's first min(block, prepared) channels; the block is at most the prepared
        length. Audio thread. */
    void process (const juce::dsp::AudioBlock<const float>& block) noexcept;

    /** The last block's results for pair `pairIndex` (channels 2 pairIndex and 2 pairIndex + 1). */
    PairDetection getPair (int pairIndex) const noexcept;

    /** The running peak of a channel in dB (-200 for one that does not exist). */
    float getPeakDb (int channel) const noexcept;

private:
    void detectPair (int pairIndex, const juce::dsp::AudioBlock<const float>& block, int numSamples) noexcept;

    Settings settings;
    double sampleRate = 44100.0;
    int numChannels = 0;
    int blockSize = 0;
    int numPairs = 0;
    std::vector<float> peakDb; // per channel
    ScratchArena scratch;
    ScratchArena::Channels levels, liftedPeaks;
    ScratchArena::Span<float> levelPairs, delayedPairs; // 2 x blockSize per pair
    ScratchArena::Span<double> peakPairs;               // 2 x blockSize per pair
    ThiranDelay lookAhead;
};
} // namespace dsp
