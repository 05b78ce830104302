// The plug-in's chain against the reference chain (tests/reference: the first implementation,
// plain JUCE processors one sample at a time). Both get the same material, the same block plan and
// the same parameter changes; the processor is driven as a host drives it. Every output sample
// must agree within the golden tolerance: the optimised chain may round differently, never sound
// differently.

#include <gtest/gtest.h>

#include "helpers/ProcessorHarness.h"
#include "helpers/ReferenceHarness.h"
#include "helpers/RenderComparison.h"
#include "helpers/TestSignals.h"
#include "host/TestSignal.h"

#include <iostream>

namespace
{
#if ORVANE_SANITIZED_BUILD
constexpr double materialScale = 0.25; // instrumented builds run every case on a quarter of the material
#else
constexpr double materialScale = 1.0;
#endif

using Channels = std::vector<std::vector<float>>;

/** Noise bursts, a sweep across the whole band, silence then a loud chord, then music-like
    material: a quarter of the length each, so every stage meets attacks, releases, quiet and loud. */
Channels makeVariedMaterial (double rate, double seconds)
{
    const int total = (int) (seconds * rate);
    const int quarter = total / 4;
    Channels out (2, std::vector<float> ((size_t) total, 0.0f));

    auto noise = TestSignals::noise (0.7, quarter, 424242);
    auto side = TestSignals::noise (0.35, quarter, 4242);
    for (int n = 0; n < quarter; ++n)
    {
        const bool on = ((int) (n / (0.125 * rate)) % 2) == 0;
        out[0][(size_t) n] = noise[(size_t) n] * (on ? 1.0f : 0.02f);
        out[1][(size_t) n] = side[(size_t) n] * (on ? 1.0f : 0.1f) + 0.3f * out[0][(size_t) n];
    }

    const auto sweep = TestSignals::sweep (30.0, 0.45 * rate, 0.5, rate, quarter);
    const auto sweepRight = TestSignals::sweep (30.0, 0.45 * rate, 0.3, rate, quarter);
    for (int n = 0; n < quarter; ++n)
    {
        out[0][(size_t) (quarter + n)] = sweep[(size_t) n];
        out[1][(size_t) (quarter + n)] = sweepRight[(size_t) ((n + 37) % quarter)];
    }

    for (int n = quarter / 3; n < quarter; ++n)
    {
        const double t = n / rate;
        double chord = 0.0;
        for (double f : { 220.0, 277.18, 329.63, 880.0 })
            chord += std::sin (TestSignals::twoPi * f * t);
        out[0][(size_t) (2 * quarter + n)] = (float) (0.45 * chord);
        out[1][(size_t) (2 * quarter + n)] = (float) (0.40 * chord * std::cos (TestSignals::twoPi * 3.0 * t));
    }

    const auto music = host::makeDefaultTestSignal (rate, (total - 3 * quarter) / rate + 0.001);
    for (int n = 3 * quarter; n < total; ++n)
        for (int c = 0; c < 2; ++c)
            out[(size_t) c][(size_t) n] = music.getSample (c, n - 3 * quarter);

    return out;
}

/** Long steady inputs, where slow gains settle and any periodic disturbance (the meters' windows
    are 1 and 3 seconds) stands out against an output that should not move. */
Channels makeConstant (double rate, double seconds)
{
    const auto total = (size_t) (seconds * rate);
    return { std::vector<float> (total, 0.3f), std::vector<float> (total, 0.3f) };
}

Channels makeLowTone (double rate, double seconds)
{
    const auto total = (int) (seconds * rate);
    return { TestSignals::sine (41.0, 0.4, rate, total), TestSignals::sine (41.0, 0.3, rate, total, 0.7) };
}

Channels makeSilenceAfterLoud (double rate, double seconds)
{
    const int total = (int) (seconds * rate);
    const int loud = (int) (4.0 * rate);
    Channels out (2, std::vector<float> ((size_t) total, 0.0f));
    const auto noise = TestSignals::noise (0.8, loud, 777);
    for (int n = 0; n < std::min (loud, total); ++n)
    {
        out[0][(size_t) n] = noise[(size_t) n];
        out[1][(size_t) n] = 0.6f * noise[(size_t) ((n + 101) % loud)];
    }
    return out;
}

enum class Material
{
    varied,
    constant,
    lowTone,
    silenceAfterLoud
};

Channels makeMaterial (Material material, double rate, double seconds, int numChannels)
{
    auto out = material == Material::constant ? makeConstant (rate, seconds)
             : material == Material::lowTone  ? makeLowTone (rate, seconds)
             : material == Material::silenceAfterLoud ? makeSilenceAfterLoud (rate, seconds)
                                                       : makeVariedMaterial (rate, seconds);
    if (numChannels == 1)
    {
        for (size_t n = 0; n < out[0].size(); ++n)
            out[0][n] = 0.5f * (out[0][n] + out[1][n]);
        out.resize (1);
    }
    return out;
}

/** Block lengths a host might send after announcing 512: tiny, odd, empty and longer than announced. */
constexpr int changingLengths[] = { 1, 7, 512, 64, 0, 333, 1000, 129, 2, 511, 1536, 40 };

struct ReferenceCase
{
    const char* name;
    double rate;
    int channels;
    int blockSize; // 0: the changing lengths above, announced as 512
    double seconds;
    float levelDb;
    float timeMs;
    bool automate; // level, time and bypass change every 0.4 s
    Material material = Material::varied;
};

void PrintTo (const ReferenceCase& c, std::ostream* out)
{
    *out << c.name;
}

class SignalChainReference : public testing::TestWithParam<ReferenceCase>
{
};

void setParameter (ProcessorHarness& fast, ReferenceHarness& slow, const char* id, float plainValue)
{
    fast.setParameter (id, plainValue);
    // The reference gets exactly the value the host's parameter delivered to the processor.
    auto* parameter = fast.processor.getParameters().getParameter (id);
    const float delivered = parameter->convertFrom0to1 (parameter->getValue());
    if (juce::String (id) == "level")
        slow.setLevelDb (delivered);
    else if (juce::String (id) == "time")
        slow.setTimeMs (delivered);
    else
        slow.setBypass (delivered);
}
} // namespace

TEST_P (SignalChainReference, AgreesSampleForSample)
{
    const auto& c = GetParam();
    const auto input = makeMaterial (c.material, c.rate, c.seconds * materialScale, c.channels);
    const int total = (int) input[0].size();
    const int announced = c.blockSize > 0 ? c.blockSize : 512;

    // The chain, the reference as written, and the reference computing its band-pass in the two
    // other valid ways (see RenderComparison).
    using Arithmetic = reference::dsp::SignalChain::BandPassArithmetic;
    ProcessorHarness fast (c.channels);
    std::vector<std::unique_ptr<ReferenceHarness>> references;
    for (auto arithmetic : { Arithmetic::fft, Arithmetic::directDouble, Arithmetic::directFloat })
    {
        references.push_back (std::make_unique<ReferenceHarness> (c.channels));
        references.back()->computeBandPass (arithmetic);
    }
    auto setParameterEverywhere = [&] (const char* id, float plainValue) {
        for (auto& reference : references)
            setParameter (fast, *reference, id, plainValue);
    };
    setParameterEverywhere ("level", c.levelDb);
    setParameterEverywhere ("time", c.timeMs);
    fast.prepare (c.rate, announced);
    for (auto& reference : references)
        reference->prepare (c.rate, announced);
    ASSERT_EQ (fast.processor.getLatencySamples(), references[0]->chain.getLatencySamples());

    constexpr float automatedLevels[] = { -14.0f, -36.0f, -20.5f, -31.0f, -24.0f };
    constexpr float automatedTimes[] = { 300.0f, 10.0f, 120.0f, 35.0f, 62.0f };
    int nextChange = 0;

    std::vector<Channels> renders (1 + references.size(), input);
    juce::AudioBuffer<float> block (c.channels, 2048);
    juce::MidiBuffer midi;
    int blockIndex = 0;
    for (int start = 0; start < total; ++blockIndex)
    {
        if (c.automate && start >= (int) ((nextChange + 1) * 0.4 * c.rate))
        {
            setParameterEverywhere ("level", automatedLevels[nextChange % 5]);
            setParameterEverywhere ("time", automatedTimes[nextChange % 5]);
            setParameterEverywhere ("bypass", nextChange % 7 == 3 ? 1.0f : 0.0f);
            ++nextChange;
        }

        const int wanted = c.blockSize > 0 ? c.blockSize : changingLengths[(size_t) blockIndex % std::size (changingLengths)];
        const int length = std::min (wanted, total - start);
        block.setSize (c.channels, length, false, false, true);
        for (size_t r = 0; r < renders.size(); ++r)
        {
            for (int ch = 0; ch < c.channels; ++ch)
                block.copyFrom (ch, 0, input[(size_t) ch].data() + start, length);
            if (r == 0)
                fast.processor.processBlock (block, midi);
            else
                references[r - 1]->process (block);
            for (int ch = 0; ch < c.channels; ++ch)
                std::copy_n (block.getReadPointer (ch), length, renders[r][(size_t) ch].begin() + start);
        }
        start += length;
    }

    const auto comparison = RenderComparison::compare (renders[0], renders[1], { renders[2], renders[3] }, c.rate);
    std::cout << c.name << ": " << comparison.describe() << std::endl;
    EXPECT_TRUE (comparison.withinBounds()) << comparison.describe();
    EXPECT_LE (comparison.largestSpread, RenderComparison::spreadCap) << comparison.describe();
    RecordProperty ("largestDifference", juce::String (comparison.largest.difference, 9).toStdString());
    RecordProperty ("tightestRatio", juce::String (comparison.tightest.difference / comparison.tightest.bound, 4).toStdString());
    RecordProperty ("largestSpread", juce::String (comparison.largestSpread, 9).toStdString());
}

INSTANTIATE_TEST_SUITE_P (
    Material,
    SignalChainReference,
    testing::Values (
        ReferenceCase { "stereo_48k_512_automated_60s", 48000.0, 2, 512, 60.0, -24.0f, 62.0f, true },
        ReferenceCase { "stereo_44k_64_loudest_fastest", 44100.0, 2, 64, 12.0, -14.0f, 10.0f, false },
        ReferenceCase { "mono_44k_512_quietest_slowest", 44100.0, 1, 512, 12.0, -36.0f, 300.0f, false },
        ReferenceCase { "stereo_44k_changing_automated", 44100.0, 2, 0, 8.0, -24.0f, 62.0f, true },
        ReferenceCase { "stereo_48k_1", 48000.0, 2, 1, 2.0, -14.0f, 300.0f, false },
        ReferenceCase { "mono_48k_changing", 48000.0, 1, 0, 8.0, -36.0f, 10.0f, true },
        ReferenceCase { "stereo_96k_changing_automated", 96000.0, 2, 0, 8.0, -24.0f, 62.0f, true },
        ReferenceCase { "mono_96k_64_loudest", 96000.0, 1, 64, 8.0, -14.0f, 120.0f, false },
        ReferenceCase { "mono_96k_1", 96000.0, 1, 1, 1.0, -24.0f, 62.0f, false },
        ReferenceCase { "stereo_192k_512_loudest_fastest", 192000.0, 2, 512, 6.0, -14.0f, 10.0f, false },
        ReferenceCase { "mono_192k_changing_automated", 192000.0, 1, 0, 6.0, -36.0f, 300.0f, true },
        // Every other rate a host may run at, down to telephone and up to the highest converters.
        ReferenceCase { "stereo_8k_changing_automated", 8000.0, 2, 0, 12.0, -24.0f, 62.0f, true },
        ReferenceCase { "stereo_22k_256_loudest", 22050.0, 2, 256, 10.0, -14.0f, 120.0f, false },
        ReferenceCase { "stereo_88k_changing_automated", 88200.0, 2, 0, 6.0, -20.0f, 35.0f, true },
        ReferenceCase { "mono_176k_512_quietest", 176400.0, 1, 512, 4.0, -36.0f, 10.0f, false },
        ReferenceCase { "stereo_384k_1024_automated", 384000.0, 2, 1024, 3.0, -24.0f, 62.0f, true },
        // Long steady inputs, at two rates.
        ReferenceCase { "stereo_48k_constant_40s", 48000.0, 2, 512, 40.0, -24.0f, 62.0f, false, Material::constant },
        ReferenceCase { "stereo_96k_constant_40s", 96000.0, 2, 480, 40.0, -14.0f, 300.0f, false, Material::constant },
        ReferenceCase { "stereo_44k_low_tone_40s", 44100.0, 2, 512, 40.0, -24.0f, 62.0f, false, Material::lowTone },
        ReferenceCase { "stereo_96k_low_tone_40s", 96000.0, 2, 256, 40.0, -36.0f, 10.0f, false, Material::lowTone },
        ReferenceCase { "stereo_48k_silence_after_loud_40s", 48000.0, 2, 512, 40.0, -24.0f, 62.0f, false, Material::silenceAfterLoud },
        ReferenceCase { "mono_88k_silence_after_loud_40s", 88200.0, 1, 1000, 40.0, -14.0f, 300.0f, false, Material::silenceAfterLoud }),
    [] (const testing::TestParamInfo<ReferenceCase>& paramInfo) { return std::string (paramInfo.param.name); });
