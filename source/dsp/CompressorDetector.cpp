#include "CompressorDetector.h"

#include "CompressorKernels.h"
#include "common/BlockKernels.h"

#include <cmath>

namespace dsp
{
namespace
{
constexpr double silenceDb = -200.0;

// The framework's Thiran delay line the detector was built with held at most this many samples.
constexpr int lookAheadLimit = 44100;

/** The look-ahead's length in samples: the fraction of a sample is the all-pass's. */
float lookAheadSamples (const CompressorDetector::Settings& settings, double sampleRate) noexcept
{
    return (float) (settings.lookAheadSeconds * sampleRate);
}
} // namespace

void CompressorDetector::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate = spec.sampleRate;
    numChannels = (int) spec.numChannels;
    blockSize = std::max (1, (int) spec.maximumBlockSize);
    numPairs = (numChannels + 1) / 2;

    const auto pairSamples = (size_t) (2 * blockSize * numPairs);
    peakDb.assign ((size_t) numChannels, (float) silenceDb);
    scratch.startLayout();
    levels = scratch.reserveChannels (std::max (1, numChannels), blockSize);
    liftedPeaks = scratch.reserveChannels (std::max (1, 2 * numPairs), blockSize);
    levelPairs = scratch.reserve<float> (pairSamples);
    delayedPairs = scratch.reserve<float> (pairSamples);
    peakPairs = scratch.reserve<double> (pairSamples);

    // Room for the longest look-ahead the design uses (2.5 ms) at this rate.
    const int needed = (int) std::ceil (0.0025 * std::max (sampleRate, 0.0)) + 1;
    lookAhead.setMaximumDelaySamples (std::min (lookAheadLimit, needed));
    lookAhead.shareScratch (scratch);
    lookAhead.prepare ({ sampleRate, (juce::uint32) blockSize, (juce::uint32) std::max (1, numChannels) });
    scratch.finishLayout();
}

void CompressorDetector::setSettings (const Settings& newSettings) noexcept
{
    settings = newSettings;
}

void CompressorDetector::reset() noexcept
{
    std::fill (peakDb.begin(), peakDb.end(), (float) silenceDb);
    lookAhead.reset();
}

void CompressorDetector::process (const juce::dsp::AudioBlock<const float>& block) noexcept
{
    const int channels = std::min (numChannels, (int) block.getNumChannels());
    const int n = std::min (blockSize, (int) block.getNumSamples());
    for (int c = 0; c < channels; ++c)
        simd::levelsDb (block.getChannelPointer ((size_t) c), levels.getWritePointer (c), (size_t) n);

    lookAhead.setDelay (lookAheadSamples (settings, sampleRate));
    for (int pair = 0; 2 * pair < channels; ++pair)
        detectPair (pair, block, n);
}

void CompressorDetector::detectPair (int pairIndex, const juce::dsp::AudioBlock<const float>& block, int n) noexcept
{
    // A lone last channel runs in both lanes; the second lane's results are not used.
    const int first = 2 * pairIndex;
    const int second = std::min (first + 1, std::min (numChannels, (int) block.getNumChannels()) - 1);
    const bool pair = first != second;
    const auto offset = (size_t) (2 * blockSize * pairIndex);
    auto* levelsOfPair = levelPairs.data() + offset;
    auto* peaksOfPair = peakPairs.data() + offset;
    auto* delayedOfPair = delayedPairs.data() + offset;
    // The peaks carry over from block to block in single precision.
    double peaks[2] = { peakDb[(size_t) first], peakDb[(size_t) second] };

    simd::interleave (levels.getReadPointer (first), levels.getReadPointer (second), (size_t) n, levelsOfPair);

    // The look-ahead delays the peaks lifted by 200 dB, so that a cleared line means "nothing
    // measured yet" rather than a full-scale peak, one channel at a time.
    float* const lifted[2] = { liftedPeaks.getWritePointer (first), liftedPeaks.getWritePointer (first + 1) };
    simd::followPeaks (levelsOfPair, (size_t) n, (double) settings.releaseDbPerSample, peaks, peaksOfPair, lifted);
    lookAhead.process (first, lifted[0], n);
    if (pair)
        lookAhead.process (second, lifted[1], n);
    simd::interleave (lifted[0], lifted[pair ? 1 : 0], (size_t) n, delayedOfPair);

    peakDb[(size_t) first] = (float) peaks[0];
    if (pair)
        peakDb[(size_t) second] = (float) peaks[1];
}

CompressorDetector::PairDetection CompressorDetector::getPair (int pairIndex) const noexcept
{
    const auto offset = (size_t) (2 * blockSize * pairIndex);
    return { levelPairs.data() + offset, peakPairs.data() + offset, delayedPairs.data() + offset };
}

float CompressorDetector::getPeakDb (int channel) const noexcept
{
    return juce::isPositiveAndBelow (channel, numChannels) ? peakDb[(size_t) channel] : (float) silenceDb;
}
} // namespace dsp
