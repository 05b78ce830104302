// Golden regression: fixed seeded signals rendered through the real processor and compared with
// reference renders committed in tests/golden/. A change in sound shows up here first.
//
// The files are renders of the reference chain (tests/reference), the design's sound. When a change
// of sound is intended, change the reference, regenerate the files from it and review the diff:
//   UPDATE_GOLDEN=1 build/tests/OrvaneTests --gtest_filter='*GoldenRender*'
// A run that rewrites them fails, so regenerating can never pass unnoticed.
// The signals are chosen to exercise every stage: noise bursts (compressor attack and release,
// make-up gains), a sine sweep across the band-pass (taps, convolution, equaliser) and a step
// from silence to a loud chord (expander, floor tracking, saturator drive).

#include <gtest/gtest.h>

#include "helpers/ProcessorHarness.h"
#include "helpers/ReferenceHarness.h"
#include "helpers/RenderComparison.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <iostream>

namespace
{
constexpr float goldenTolerance = 2.0e-5f; // about -94 dBFS: rounding noise, far below any real change
constexpr double goldenSeconds = 1.0;

using Arithmetic = reference::dsp::SignalChain::BandPassArithmetic;

std::vector<std::vector<float>> renderReference (const std::vector<std::vector<float>>& input, double rate, int blockSize,
                                                  Arithmetic arithmetic = Arithmetic::fft)
{
    ReferenceHarness reference ((int) input.size());
    reference.computeBandPass (arithmetic);
    reference.prepare (rate, blockSize);
    auto output = input;
    juce::AudioBuffer<float> buffer ((int) input.size(), blockSize);
    for (int start = 0; start < (int) input[0].size(); start += blockSize)
    {
        const int length = std::min (blockSize, (int) input[0].size() - start);
        buffer.setSize ((int) input.size(), length, false, false, true);
        for (int c = 0; c < (int) input.size(); ++c)
            buffer.copyFrom (c, 0, input[(size_t) c].data() + start, length);
        reference.process (buffer);
        for (int c = 0; c < (int) input.size(); ++c)
            std::copy (buffer.getReadPointer (c), buffer.getReadPointer (c) + length, output[(size_t) c].begin() + start);
    }
    return output;
}

std::vector<std::vector<float>> makeNoiseBursts (double rate)
{
    const int total = (int) (goldenSeconds * rate);
    auto noise = makeNoise (2, total, 0.7f, 424242);
    for (int n = 0; n < total; ++n)
    {
        const bool on = ((int) (n / (0.125 * rate)) % 2) == 0;
        noise[0][(size_t) n] *= on ? 1.0f : 0.02f;
        noise[1][(size_t) n] *= on ? 0.5f : 0.05f;
    }
    return noise;
}

std::vector<std::vector<float>> makeSweep (double rate)
{
    const int total = (int) (goldenSeconds * rate);
    std::vector<std::vector<float>> sweep (2, std::vector<float> ((size_t) total));
    double phase = 0.0;
    for (int n = 0; n < total; ++n)
    {
        const double t = n / rate;
        const double frequency = 40.0 * std::pow (500.0, t / goldenSeconds); // 40 Hz to 20 kHz
        phase += juce::MathConstants<double>::twoPi * frequency / rate;
        sweep[0][(size_t) n] = (float) (0.5 * std::sin (phase));
        sweep[1][(size_t) n] = (float) (0.5 * std::sin (phase + 1.0)); // a wide image: side carries signal
    }
    return sweep;
}

std::vector<std::vector<float>> makeSilenceToLoud (double rate)
{
    const int total = (int) (goldenSeconds * rate);
    std::vector<std::vector<float>> step (2, std::vector<float> ((size_t) total, 0.0f));
    for (int n = total / 3; n < total; ++n)
    {
        const double t = n / rate;
        double chord = 0.0;
        for (double f : { 220.0, 277.18, 329.63, 880.0 })
            chord += std::sin (juce::MathConstants<double>::twoPi * f * t);
        step[0][(size_t) n] = (float) (0.45 * chord);
        step[1][(size_t) n] = (float) (0.40 * chord * std::cos (juce::MathConstants<double>::twoPi * 3.0 * t));
    }
    return step;
}

juce::File goldenFile (const juce::String& name)
{
    return juce::File (ORVANE_TEST_DATA_DIR).getChildFile ("golden").getChildFile (name + ".wav");
}

void writeGolden (const juce::File& file, const std::vector<std::vector<float>>& audio, double rate)
{
    file.getParentDirectory().createDirectory();
    file.deleteFile();
    juce::AudioBuffer<float> buffer ((int) audio.size(), (int) audio[0].size());
    for (size_t c = 0; c < audio.size(); ++c)
        buffer.copyFrom ((int) c, 0, audio[c].data(), (int) audio[c].size());
    auto stream = file.createOutputStream();
    ASSERT_NE (stream, nullptr);
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), rate, (unsigned) audio.size(), 32, {}, 0));
    ASSERT_NE (writer, nullptr);
    stream.release();
    writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
}

std::vector<std::vector<float>> readGolden (const juce::File& file)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
    if (reader == nullptr)
        return {};
    juce::AudioBuffer<float> buffer ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&buffer, 0, buffer.getNumSamples(), 0, true, true);
    std::vector<std::vector<float>> audio ((size_t) buffer.getNumChannels());
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        audio[(size_t) c].assign (buffer.getReadPointer (c), buffer.getReadPointer (c) + buffer.getNumSamples());
    return audio;
}

struct GoldenCase
{
    const char* signal;
    double rate;
    std::vector<std::vector<float>> (*make) (double);
};

void PrintTo (const GoldenCase& c, std::ostream* out)
{
    *out << c.signal << " at " << c.rate << " Hz";
}

class GoldenRender : public testing::TestWithParam<GoldenCase>
{
};
} // namespace

TEST_P (GoldenRender, MatchesTheReferenceRender)
{
    const auto& c = GetParam();
    const auto input = c.make (c.rate);
    ProcessorHarness harness;
    harness.prepare (c.rate, 480);
    const auto rendered = harness.run (input, 480);

    const auto file = goldenFile (juce::String (c.signal) + "-" + juce::String ((int) c.rate / 1000) + "k");
    if (juce::SystemStats::getEnvironmentVariable ("UPDATE_GOLDEN", {}) == "1")
    {
        writeGolden (file, renderReference (input, c.rate, 480), c.rate);
        FAIL() << "rewrote " << file.getFullPathName() << " from the reference chain: review the diff, then run again without UPDATE_GOLDEN";
    }

    const auto reference = readGolden (file);
    ASSERT_EQ (reference.size(), rendered.size()) << "missing or unreadable " << file.getFullPathName();
    ASSERT_EQ (reference[0].size(), rendered[0].size());

    const auto referenceNow = renderReference (input, c.rate, 480);
    std::vector<std::vector<std::vector<float>>> variants;
    for (auto arithmetic : { Arithmetic::directDouble, Arithmetic::directFloat })
        variants.push_back (renderReference (input, c.rate, 480, arithmetic));

    // The reference chain (tests/reference) made these renders on x86-64, and still makes them
    // there. On ARM64 the compiler fuses multiply-adds in its plain C++ (the framework's FFT
    // included), so it is another rounding of the same chain: the files are held to it sample by
    // sample, given its own rounding spread measured here, as the plug-in is held below.
#if defined(__x86_64__)
    EXPECT_LE (RenderComparison::largestDifference (referenceNow, reference), goldenTolerance);
#else
    const auto referenceHere = RenderComparison::compare (reference, referenceNow, variants, c.rate);
    std::cout << "the reference chain here against the files: " << referenceHere.describe() << std::endl;
    EXPECT_TRUE (referenceHere.withinBounds()) << referenceHere.describe();
    RecordProperty ("referenceDifference", juce::String (referenceHere.largest.difference, 9).toStdString());
#endif

    // Held, sample by sample, to the tolerance plus what rounding alone moves the reference by
    // near that sample (see RenderComparison).
    const auto comparison = RenderComparison::compare (rendered, reference, variants, c.rate);
    std::cout << GetParam().signal << " at " << c.rate << " Hz: " << comparison.describe() << std::endl;
    EXPECT_TRUE (comparison.withinBounds()) << comparison.describe();
    EXPECT_LE (comparison.largestSpread, RenderComparison::spreadCap) << comparison.describe();
    RecordProperty ("largestDifference", juce::String (comparison.largest.difference, 9).toStdString());
    RecordProperty ("largestSpread", juce::String (comparison.largestSpread, 9).toStdString());
}

INSTANTIATE_TEST_SUITE_P (Signals,
                          GoldenRender,
                          testing::Values (GoldenCase { "noise-bursts", 48000.0, makeNoiseBursts },
                                           GoldenCase { "sweep", 48000.0, makeSweep },
                                           GoldenCase { "silence-to-loud", 48000.0, makeSilenceToLoud },
                                           GoldenCase { "noise-bursts", 96000.0, makeNoiseBursts },
                                           GoldenCase { "sweep", 96000.0, makeSweep },
                                           GoldenCase { "silence-to-loud", 96000.0, makeSilenceToLoud }),
                          [] (const testing::TestParamInfo<GoldenCase>& info) {
                              auto name = juce::String (info.param.signal).replace ("-", "_") + "_" + juce::String ((int) info.param.rate / 1000) + "k";
                              return name.toStdString();
                          });
