#include "LevelEqualiser.h"
#include "common/DspHelpers.h"

#include "common/BlockKernels.h"

#include <cmath>

namespace dsp
{
namespace
{
constexpr int numBreakpoints = 7;

// The curve at each breakpoint of `level` (dB), from the top of its range down.
constexpr float breakpointsDb[numBreakpoints] = { -14.0f, -16.0f, -18.0f, -22.0f, -26.0f, -31.0f, -36.0f };

struct BandColumn
{
    float gainDb[numBreakpoints];
    float frequencyHz[numBreakpoints];
    float q[numBreakpoints];
};

constexpr BandColumn bandTable[LevelEqualiser::numBands] = {
    { { -0.52f, -0.50f, -0.42f, -0.28f, -0.20f, -0.12f, -0.08f },
      { 358.2f, 358.0f, 358.0f, 358.0f, 346.0f, 346.0f, 346.0f },
      { 1.07f, 1.33f, 1.33f, 1.23f, 1.62f, 1.62f, 1.62f } },
    { { -2.58f, -1.74f, -1.10f, -0.34f, -0.06f, 0.02f, 0.04f },
      { 1387.8f, 1388.0f, 1388.0f, 1229.0f, 1189.0f, 1189.0f, 1189.0f },
      { 0.79f, 0.84f, 0.84f, 1.30f, 1.39f, 1.39f, 1.39f } },
    { { 1.79f, 1.35f, 1.10f, 0.48f, 0.32f, 0.22f, 0.11f },
      { 2686.2f, 2661.0f, 2613.0f, 2535.0f, 2534.0f, 2534.0f, 2260.0f },
      { 2.12f, 1.92f, 1.75f, 1.97f, 1.75f, 1.75f, 1.75f } },
    { { -1.08f, -1.01f, -0.85f, -0.53f, -0.36f, -0.23f, -0.10f },
      { 3990.2f, 3990.0f, 3921.0f, 3976.0f, 3921.0f, 3921.0f, 3921.0f },
      { 2.59f, 2.27f, 1.97f, 2.43f, 1.97f, 1.97f, 1.97f } },
    { { -0.21f, -0.22f, -0.17f, -0.13f, -0.08f, -0.06f, -0.02f },
      { 7831.3f, 7681.0f, 7681.0f, 7681.0f, 7681.0f, 7681.0f, 7681.0f },
      { 4.0f, 4.0f, 3.0f, 4.0f, 3.0f, 3.0f, 3.0f } },
    { { 0.43f, 0.36f, 0.31f, 0.10f, 0.11f, 0.05f, 0.04f },
      { 5710.0f, 5620.0f, 5650.0f, 5650.0f, 5650.0f, 5650.0f, 5650.0f },
      { 3.88f, 3.27f, 2.80f, 2.73f, 2.80f, 2.80f, 2.80f } },
};

float interpolate (const float (&column)[numBreakpoints], int upper, float t) noexcept
{
    const float high = column[upper];
    const float low = column[upper + 1];
    return high + t * (low - high);
}
} // namespace

LevelEqualiser::LevelEqualiser()
{
    // A pass-through until the first design arrives.
    for (auto& coefficients : activeCoefficients)
        coefficients = { 1.0f, 0.0f, 0.0f, 0.0f, 0.0f };
}

LevelEqualiser::Bands LevelEqualiser::bandsForLevel (float levelDb) noexcept
{
    // Find the segment [upper, upper + 1] holding the level and the position t within it,
    // measured from the upper (louder) breakpoint. Outside the table the end columns hold.
    int upper = 0;
    float t = 0.0f;
    if (! (levelDb <= breakpointsDb[0]))
    {
        upper = 0;
        t = 0.0f;
    }
    else if (levelDb <= breakpointsDb[numBreakpoints - 1])
    {
        upper = numBreakpoints - 2;
        t = 1.0f;
    }
    else
    {
        while (levelDb < breakpointsDb[upper + 1])
            ++upper;
        const float high = breakpointsDb[upper];
        const float low = breakpointsDb[upper + 1];
        t = (high - levelDb) / (high - low);
    }

    Bands bands;
    for (int k = 0; k < numBands; ++k)
    {
        const auto& column = bandTable[k];
        const float gainDb = interpolate (column.gainDb, upper, t);
        bands[(size_t) k].gain = gainFromDb (gainDb);
        bands[(size_t) k].frequency = interpolate (column.frequencyHz, upper, t);
        bands[(size_t) k].q = interpolate (column.q, upper, t);
    }
    return bands;
}

std::array<float, 6> LevelEqualiser::peakCoefficients (const EqBand& band, double rate) noexcept
{
    // At rates below about 16 kHz the top bands lie above the Nyquist frequency, where the peaking
    // design turns unstable (its bandwidth term changes sign). Such a band cannot act on the
    // signal anyway, so it passes it unchanged.
    if (! (band.frequency < 0.5 * rate))
        return { 1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f };

    return juce::dsp::IIR::ArrayCoefficients<float>::makePeakFilter (rate, band.frequency, band.q, band.gain);
}

void LevelEqualiser::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate.store (spec.sampleRate);
    memory.assign ((spec.numChannels + 1) / 2, PairMemory {});
    scratch.startLayout();
    pairs = scratch.reserve<float> (2 * (size_t) std::max (1u, spec.maximumBlockSize));
    discarded = scratch.reserve<float> ((size_t) std::max (1u, spec.maximumBlockSize));
    scratch.finishLayout();
}

void LevelEqualiser::setLevelDb (float levelDb) noexcept
{
    requestedLevelDb.store (levelDb);
    requestCount.fetch_add (1);

    // Whoever holds the writer role designs the newest request and looks again before leaving;
    // a caller that finds the role taken leaves its request to that thread instead of waiting.
    while (! writerActive.exchange (true, std::memory_order_acquire))
    {
        const auto seen = requestCount.load();
        updateEqBands (requestedLevelDb.load());
        updateEqFilters();
        writerActive.store (false, std::memory_order_release);

        if (requestCount.load() == seen)
            break;
    }
}

void LevelEqualiser::updateEqBands (float levelDb) noexcept
{
    eqBands = bandsForLevel (levelDb);
}

void LevelEqualiser::updateEqFilters() noexcept
{
    const auto rate = sampleRate.load();
    auto& design = designs[(size_t) writerSlot];
    for (size_t k = 0; k < (size_t) numBands; ++k)
        design[k] = peakCoefficients (eqBands[k], rate);

    writerSlot = sharedSlot.exchange (writerSlot | freshFlag, std::memory_order_acq_rel) & ~freshFlag;
}

void LevelEqualiser::applyNewestDesign() noexcept
{
    if ((sharedSlot.load (std::memory_order_relaxed) & freshFlag) == 0)
        return;

    readerSlot = sharedSlot.exchange (readerSlot, std::memory_order_acq_rel) & ~freshFlag;

    // Normalised by a0 as the framework does (multiplying by its inverse); the filters keep their memory.
    const auto& design = designs[(size_t) readerSlot];
    for (size_t k = 0; k < (size_t) numBands; ++k)
    {
        const auto& values = design[k];
        const float a0Inverse = ! juce::approximatelyEqual (values[3], 0.0f) ? 1.0f / values[3] : 0.0f;
        activeCoefficients[k] = { values[0] * a0Inverse, values[1] * a0Inverse, values[2] * a0Inverse,
                                  values[4] * a0Inverse, values[5] * a0Inverse };
    }
}

void LevelEqualiser::reset() noexcept
{
    std::fill (memory.begin(), memory.end(), PairMemory {});
}

void LevelEqualiser::process (const juce::dsp::AudioBlock<float>& block) noexcept
{
    applyNewestDesign();

    const auto channels = std::min (block.getNumChannels(), 2 * memory.size());
    const auto maximumLength = pairs.size() / 2;
    for (size_t first = 0; first < channels; first += 2)
    {
        // A lone last channel runs in both lanes.
        const auto second = std::min (first + 1, channels - 1);
        auto& state = memory[first / 2];
        forEachPiece (block.getNumSamples(), maximumLength, [&] (size_t start, size_t length) {
            float* a = block.getChannelPointer (first) + start;
            float* b = block.getChannelPointer (second) + start;
            simd::interleave (a, b, length, pairs.data());
            simd::biquadCascade (pairs.data(), length, activeCoefficients[0].data(), (size_t) numBands, state.data());
            simd::deinterleave (pairs.data(), length, a, second != first ? b : discarded.data());
        });

        // Memory that has decayed to nothing is cleared at the end of every block, as the
        // framework's filters do, which keeps denormals out on processors that do not flush them.
        for (auto& value : state)
            juce::dsp::util::snapToZero (value);
    }
}
} // namespace dsp
