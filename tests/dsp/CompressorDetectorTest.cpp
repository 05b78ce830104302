// The compressor's level detection on its own, against numbers worked out by hand: levels in dB,
// a peak that jumps up and falls by 0.01 dB a sample, and the look-ahead of 2.5 ms.

#include <gtest/gtest.h>

#include "dsp/CompressorDetector.h"

#include <cmath>

using dsp::CompressorDetector;

namespace
{
/** Detects `samples` (both channels the same) at 48 kHz in one block, look-ahead as given. */
CompressorDetector detect (const std::vector<float>& samples, double lookAheadSeconds)
{
    CompressorDetector detector;
    detector.prepare ({ 48000.0, (juce::uint32) samples.size(), 2 });
    detector.setSettings ({ 0.01f, lookAheadSeconds });
    juce::AudioBuffer<float> block (2, (int) samples.size());
    for (int c = 0; c < 2; ++c)
        block.copyFrom (c, 0, samples.data(), (int) samples.size());
    detector.process (juce::dsp::AudioBlock<const float> (block));
    return detector;
}
} // namespace

TEST (CompressorDetector, PeaksJumpUpAndFallByTheReleaseStepPerSample)
{
    // 100 samples at 0.5 (-6.02 dB), then 400 at 0.05 (-26.02 dB).
    std::vector<float> samples (500, 0.05f);
    std::fill (samples.begin(), samples.begin() + 100, 0.5f);
    const auto detector = detect (samples, 0.0);
    const auto pair = detector.getPair (0);

    const double loud = 20.0 * std::log10 (0.5), quiet = 20.0 * std::log10 (0.05);
    for (int i : { 0, 50, 99 })
    {
        EXPECT_NEAR (pair.levelPairs[2 * i], loud, 1.0e-4) << i;
        EXPECT_NEAR (pair.peakPairs[2 * i], loud, 1.0e-4) << i;
    }
    for (int k : { 1, 10, 400 })
    {
        const int i = 99 + k;
        EXPECT_NEAR (pair.levelPairs[2 * i + 1], quiet, 1.0e-4) << i;
        EXPECT_NEAR (pair.peakPairs[2 * i + 1], loud - 0.01 * k, 1.0e-4) << i;
    }
    // 20 dB at 0.01 dB a sample: the peak meets the quiet level 2000 samples on, so never here.
    EXPECT_NEAR (pair.peakPairs[2 * 499], loud - 0.01 * 400, 1.0e-4);
    EXPECT_NEAR (detector.getPeakDb (1), loud - 0.01 * 400, 1.0e-4);
}

TEST (CompressorDetector, TheGainComputerSeesThePeaks2Point5MillisecondsAhead)
{
    // 2.5 ms at 48 kHz is 120 samples, whole: the delayed peaks, lifted by 200 dB, are the peaks
    // of 120 samples before, and 0 (nothing yet) before that.
    std::vector<float> samples (600);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = 0.3f * (float) std::sin (0.01 * (double) (i * i));
    const auto detector = detect (samples, 0.0025);
    const auto pair = detector.getPair (0);
    for (int i = 0; i < 600; ++i)
    {
        const double expected = i < 120 ? 0.0 : pair.peakPairs[2 * (i - 120)] + 200.0;
        ASSERT_NEAR (pair.delayedLiftedPeakPairs[2 * i], expected, 1.0e-3) << i;
    }
}

TEST (CompressorDetector, SilenceIsTheFloorAndResetForgetsThePeaks)
{
    auto detector = detect (std::vector<float> (64, 0.0f), 0.0);
    EXPECT_NEAR (detector.getPair (0).levelPairs[0], -420.0, 1.0e-3); // 20 log10 (1e-21)
    EXPECT_EQ (detector.getPeakDb (0), -200.0f);

    detector = detect (std::vector<float> (64, 1.0f), 0.0);
    EXPECT_NEAR (detector.getPeakDb (0), 0.0f, 1.0e-5f);
    detector.reset();
    EXPECT_EQ (detector.getPeakDb (0), -200.0f);
    EXPECT_EQ (detector.getPeakDb (5), -200.0f) << "a channel that does not exist";
}
