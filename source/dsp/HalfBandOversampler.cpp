/*
 * Oversamples one channel at a time by 1, 2 or 4 through a cascade of half-band FIR stages, each
 * doubling the rate on the way up and halving it on the way down. setFactor builds one Stage per
 * doubling, with a steep up filter and a down filter from the framework's equiripple design, and
 * sizes per-channel delay lines for the block size and channel count of the last prepare().
 * processUp feeds a block through the stages and returns the last stage's output buffer. The
 * caller works in that buffer, then calls processDown with the same n, which walks the stages in
 * reverse, each writing into the previous stage's buffer and the first into the caller's output.
 * Each line carries its filter history across calls by moving its newest samples to the front.
 */
#include "HalfBandOversampler.h"

#include "HalfBandKernels.h"

namespace dsp
{
// Example with 11 taps: half = 5, and k = 0, 2, 4 give three pairs with older = 5, 4, 3 and newer
// = 0, 1, 2. The centre tap is taps[5], centreDelay is (11 − 2 − 5) / 2 = 2 going up or 5 / 2 + 1
// = 3 going down, and history is 5.
HalfBandOversampler::Filter HalfBandOversampler::designFilter (float transitionWidth, float stopbandDb, bool forDownsampling)
{
    const auto coefficients = juce::dsp::FilterDesign<float>::designFIRLowpassHalfBandEquirippleMethod (transitionWidth, stopbandDb);
    const float* taps = coefficients->getRawCoefficients();
    const int length = (int) coefficients->getFilterOrder() + 1; // odd: a half-band filter has 4m + 3 taps
    const int half = length / 2;

    // Of a symmetric half-band filter only the even taps before the centre, each pairing two
    // inputs, and the centre tap itself are non-zero. Tap k pairs the input (length - 1 - k) / 2
    // samples back with the one k / 2 back (in the rate of the even inputs).
    Filter filter;
    filter.order = length - 1;
    for (int k = 0; k < half; k += 2)
    {
        filter.pairTaps.push_back (taps[k]);
        filter.older.push_back ((length - 1 - k) / 2);
        filter.newer.push_back (k / 2);
    }
    filter.centreTap = taps[half];
    filter.centreDelay = forDownsampling ? half / 2 + 1 : (length - 2 - half) / 2;
    // The line must reach the oldest sample any tap reads: older.front() is the largest pair delay
    // (k = 0), unless the centre delay is longer.
    filter.history = std::max (filter.older.empty() ? 0 : filter.older.front(), filter.centreDelay);
    return filter;
}

void HalfBandOversampler::prepare (const juce::dsp::ProcessSpec& spec)
{
    // A block size of zero becomes one, so the buffers are never empty.
    maximumBlockSize = (int) std::max (1u, spec.maximumBlockSize);
    numChannels = (int) spec.numChannels;
    passThrough.assign ((size_t) numChannels, std::vector<float> ((size_t) maximumBlockSize, 0.0f));
    setFactor (factor);
}

void HalfBandOversampler::setFactor (int newFactor)
{
    // Only 1, 2 and 4 are possible: 3 becomes 2, anything below 2 becomes 1, and 8 becomes 4. The
    // stages are rebuilt from scratch with the sizes of the last prepare().
    factor = newFactor >= 4 ? 4 : (newFactor >= 2 ? 2 : 1);
    stages.clear();
    latencySamples = 0.0f;

    int inputSamples = maximumBlockSize;
    int order = 1;
    // Stage s = 0 exists when factor ≥ 2 and s = 1 when factor ≥ 4; factor 1 leaves no stage, and
    // processing copies through passThrough.
    for (int s = 0; (1 << (s + 1)) <= factor; ++s)
    {
        // A steeper first stage; later ones run at higher rates where a gentler filter suffices.
        Stage stage;
        if (s == 0)
        {
            stage.up = designFilter (0.05f, -90.0f, false);
            stage.down = designFilter (0.06f, -75.0f, true);
        }
        else
        {
            // For s = 1 this gives −80 dB going up and −65 dB going down.
            stage.up = designFilter (0.1f, -90.0f + 10.0f * (float) s, false);
            stage.down = designFilter (0.12f, -75.0f + 10.0f * (float) s, true);
        }
        sizeStage (stage, inputSamples);
        stages.push_back (std::move (stage));

        order *= 2;
        // Each filter delays by order / 2 samples at this stage's rate, which is `order` times the
        // input rate. Orders 42 and 38 in the first stage therefore add 80 × 0.5 / 2 = 20 input
        // samples.
        latencySamples += (float) (stages.back().up.order + stages.back().down.order) * 0.5f / (float) order;
        inputSamples *= 2;
    }
}

void HalfBandOversampler::sizeStage (Stage& stage, int inputSamples)
{
    // Each line holds the history, then one block, then linePadding more samples that the kernels'
    // last partial vector may read.
    auto lines = [&] (int history, int samples) {
        return std::vector<std::vector<float>> ((size_t) numChannels,
                                                std::vector<float> ((size_t) (history + samples) + simd::linePadding, 0.0f));
    };
    stage.upLines = lines (stage.up.history, inputSamples);
    stage.evenLines = lines (stage.down.history, inputSamples);
    // The odd samples meet only the centre tap, so their line keeps only centreDelay samples of
    // history.
    stage.oddLines = lines (stage.down.centreDelay, inputSamples);
    stage.output.assign ((size_t) numChannels, std::vector<float> ((size_t) (2 * inputSamples), 0.0f));
}

void HalfBandOversampler::reset() noexcept
{
    // Zeroes the history and outputs but keeps their sizes; passThrough is left as it is.
    for (auto& stage : stages)
        for (auto* lines : { &stage.upLines, &stage.evenLines, &stage.oddLines, &stage.output })
            for (auto& line : *lines)
                std::fill (line.begin(), line.end(), 0.0f);
}

// n must not exceed the prepared block size, and channel must be below the prepared count. The
// returned buffer holds n × factor samples.
float* HalfBandOversampler::processUp (int channel, const float* input, int n) noexcept
{
    if (stages.empty())
    {
        auto& samples = passThrough[(size_t) channel];
        std::copy_n (input, n, samples.data());
        return samples.data();
    }

    for (auto& stage : stages)
    {
        upStage (stage, channel, input, n);
        input = stage.output[(size_t) channel].data();
        n *= 2;
    }
    return stages.back().output[(size_t) channel].data();
}

void HalfBandOversampler::processDown (int channel, float* output, int n) noexcept
{
    if (stages.empty())
    {
        std::copy_n (passThrough[(size_t) channel].data(), n, output);
        return;
    }

    // Each stage writes into the previous stage's output buffer, the first into `output`.
    for (size_t s = stages.size(); s-- > 0;)
    {
        // Stage s's output holds n × 2^(s+1) samples. With factor 4 and n = 64, stage 1 turns 256
        // samples into 128 in stage 0's output, then stage 0 turns those 128 into 64 in `output`.
        const int samples = n << (s + 1);
        float* destination = s == 0 ? output : stages[s - 1].output[(size_t) channel].data();
        downStage (stages[s], channel, stages[s].output[(size_t) channel].data(), destination, samples);
    }
}

void HalfBandOversampler::upStage (Stage& stage, int channel, const float* input, int n) noexcept
{
    auto& line = stage.upLines[(size_t) channel];
    const auto history = (size_t) stage.up.history;
    auto* newest = line.data() + history;
    for (int i = 0; i < n; ++i)
        newest[i] = 2.0f * input[i]; // the zero-stuffed signal's gain of two, as the framework applies it

    simd::halfBandUp (line.data(), history, (size_t) n, stage.up.pairTaps.data(), stage.up.older.data(), stage.up.newer.data(),
                      stage.up.pairTaps.size(), stage.up.centreDelay, stage.up.centreTap, stage.output[(size_t) channel].data());
    // Moves the newest `history` samples, those ending at history + n, to the front for the next
    // call.
    std::copy_n (line.data() + n, history, line.data());
}

void HalfBandOversampler::downStage (Stage& stage, int channel, const float* input, float* output, int n) noexcept
{
    auto& even = stage.evenLines[(size_t) channel];
    auto& odd = stage.oddLines[(size_t) channel];
    const auto evenHistory = (size_t) stage.down.history;
    const auto oddHistory = (size_t) stage.down.centreDelay;
    // n counts samples at the higher rate; each output consumes one even and one odd input.
    const int outputs = n / 2;
    simd::deinterleave (input, (size_t) outputs, even.data() + evenHistory, odd.data() + oddHistory);

    simd::halfBandDown (even.data(), evenHistory, odd.data(), oddHistory, (size_t) outputs, stage.down.pairTaps.data(),
                        stage.down.older.data(), stage.down.newer.data(), stage.down.pairTaps.size(), stage.down.centreDelay,
                        stage.down.centreTap, output);
    // Both lines keep their newest samples at the front, each only as deep as its own history.
    std::copy_n (even.data() + outputs, evenHistory, even.data());
    std::copy_n (odd.data() + outputs, oddHistory, odd.data());
}
} // namespace dsp
