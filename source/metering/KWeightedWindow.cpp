#include "KWeightedWindow.h"

#include "EnergySlots.h"

#include "dsp/common/BlockKernels.h"
#include "dsp/common/DspHelpers.h"

#include <cmath>

namespace metering
{
namespace simd = dsp::simd;

namespace
{
// Our own weighting, close to but not the ITU-R BS.1770 one: a first-order 60 Hz high-pass and a
// 1.5 kHz shelf whose factor is the literal 1.585 (about +4 dB).
constexpr float highPassHz = 60.0f;
constexpr float shelfHz = 1500.0f;
constexpr float shelfQ = 0.707f;
constexpr float shelfGain = 1.585f;

// Calibrates the sum so that a full-scale 1 kHz sine in two channels reads about 0 LUFS with this weighting.
constexpr float loudnessOffsetDb = -0.621f;

float channelWeight (int channel) noexcept
{
    // Surround channels 4 and 5 count a little more, as in BS.1770 (rounded to 1.4 here).
    return channel == 4 || channel == 5 ? 1.4f : 1.0f;
}

/** Coefficients normalised by a0 as the framework does it (multiplying by its inverse), without a0. */
template <size_t count>
std::array<float, count - 1> normalised (const std::array<float, count>& values) noexcept
{
    constexpr size_t a0Index = count / 2;
    const float a0Inverse = ! juce::approximatelyEqual (values[a0Index], 0.0f) ? 1.0f / values[a0Index] : 0.0f;
    std::array<float, count - 1> result {};
    for (size_t i = 0, j = 0; i < count; ++i)
        if (i != a0Index)
            result[j++] = values[i] * a0Inverse;
    return result;
}

/** Replaces interleaved pairs by their first difference, lane by lane, carrying each lane's last
    input over to the next call. Exact for a constant input, whatever its value. */
void differencePairs (float* pairs, size_t numPairs, std::array<float, 2>& previous) noexcept
{
    if (numPairs == 0)
        return;

    const std::array<float, 2> last { pairs[2 * numPairs - 2], pairs[2 * numPairs - 1] };
    for (size_t i = 2 * numPairs; i-- > 2;)
        pairs[i] -= pairs[i - 2];
    pairs[0] -= previous[0];
    pairs[1] -= previous[1];
    previous = last;
}
} // namespace

KWeightedWindow::KWeightedWindow() = default;

void KWeightedWindow::prepare (int newNumChannels, int maximumBlockSize, double newSampleRate)
{
    numChannels = std::max (0, newNumChannels);
    sampleRate = newSampleRate;
    numSlots = 600;
    hopSize = EnergySlots::hopSizeFor (sampleRate);

    ring.setSize (numChannels, numSlots);
    ring.clear();
    sampleCounters.assign ((size_t) numChannels, 0);
    writeIndexes.assign ((size_t) numChannels, 0);
    completedSums.assign ((size_t) numChannels, 0.0f);

    // At least one sample, so that longer blocks can always be measured piece by piece.
    layOutScratch (maximumBlockSize);

    const auto highPass = normalised (juce::dsp::IIR::ArrayCoefficients<float>::makeFirstOrderHighPass (sampleRate, highPassHz));
    const auto shelf = normalised (juce::dsp::IIR::ArrayCoefficients<float>::makeHighShelf (sampleRate, shelfHz, shelfQ, shelfGain));
    // The high-pass's b1 (= -b0) is the first difference taken ahead of the cascade.
    sections = { highPass[0], 0.0f, 0.0f, highPass[2], 0.0f, shelf[0], shelf[1], shelf[2], shelf[3], shelf[4] };
    memory.assign ((size_t) (numChannels + 1) / 2, PairMemory {});
    previousInputs.assign ((size_t) (numChannels + 1) / 2, PairInputs {});
    prepared = true;
}

void KWeightedWindow::layOutScratch (int maximumBlockSize)
{
    // At least one sample, so that longer blocks can always be measured piece by piece.
    const int length = std::max (1, maximumBlockSize);
    scratch.startLayout();
    weighted = scratch.reserveChannels (numChannels, length);
    pairs = scratch.reserve<float> (2 * (size_t) length);
    discarded = scratch.reserve<float> ((size_t) length);
    scratch.finishLayout();
}

void KWeightedWindow::reset() noexcept
{
    ring.clear();
    std::fill (sampleCounters.begin(), sampleCounters.end(), 0);
    std::fill (writeIndexes.begin(), writeIndexes.end(), 0);
    std::fill (completedSums.begin(), completedSums.end(), 0.0f);
    std::fill (memory.begin(), memory.end(), PairMemory {});
    std::fill (previousInputs.begin(), previousInputs.end(), PairInputs {});
}

void KWeightedWindow::process (const juce::AudioBuffer<float>& block) noexcept
{
    if (! prepared)
        return;

    const int channels = std::min (numChannels, block.getNumChannels());
    if (channels == 0)
        return;

    // The filters run sample by sample with their state carried over, and the ring does not care
    // about block boundaries, so pieces of the scratch length measure exactly like one long block.
    const int pieceLength = weighted.getNumSamples();
    dsp::forEachPiece (block.getNumSamples(), pieceLength,
                       [&] (int start, int length) { processPiece (block, channels, start, length); });
}

void KWeightedWindow::processPiece (const juce::AudioBuffer<float>& block, int channels, int start, int length) noexcept
{
    for (int first = 0; first < channels; first += 2)
    {
        // A lone last channel runs in both lanes; the copy's result is not needed.
        const int second = std::min (first + 1, channels - 1);
        auto* a = weighted.getWritePointer (first);
        auto* b = second != first ? weighted.getWritePointer (second) : discarded.data();
        simd::interleave (block.getReadPointer (first, start), block.getReadPointer (second, start), (size_t) length, pairs.data());
        differencePairs (pairs.data(), (size_t) length, previousInputs[(size_t) first / 2]);
        auto& state = memory[(size_t) first / 2];
        simd::biquadCascade (pairs.data(), (size_t) length, sections.data(), 2, state.data());
        simd::deinterleave (pairs.data(), (size_t) length, a, b);

        // Memory that has decayed to nothing is cleared at the end of every piece, as the
        // framework's filters do.
        for (auto& value : state)
            juce::dsp::util::snapToZero (value);
    }

    for (int c = 0; c < channels; ++c)
        EnergySlots::addSquaresKeepingSum (weighted.getReadPointer (c), length, ring.getWritePointer (c), numSlots, hopSize,
                                           writeIndexes[(size_t) c], sampleCounters[(size_t) c], completedSums[(size_t) c]);
}

float KWeightedWindow::loudness() const noexcept
{
    if (! prepared)
        return -200.0f;

    const float slotSamples = (float) ((numSlots - 1) * hopSize);
    float weightedSum = 0.0f;
    for (int c = 0; c < numChannels; ++c)
        weightedSum += channelWeight (c) * std::max (completedSums[(size_t) c] / slotSamples, 1.0e-21f);

    if (! (weightedSum > 0.0f))
        return -200.0f;
    return std::max (-200.0f, 10.0f * std::log10 (weightedSum) + loudnessOffsetDb);
}
} // namespace metering
