#include <gtest/gtest.h>

#include "dsp/TapNetwork.h"

#include <complex>

using dsp::TapNetwork;

namespace
{
std::vector<float> wetResponse (TapNetwork& taps, const std::vector<float>& input, int blockSize)
{
    std::vector<float> output;
    juce::AudioBuffer<float> in (1, blockSize), wet (1, blockSize);
    for (size_t start = 0; start < input.size(); start += (size_t) blockSize)
    {
        const auto length = std::min ((size_t) blockSize, input.size() - start);
        in.clear();
        for (size_t i = 0; i < length; ++i)
            in.setSample (0, (int) i, input[start + i]);
        juce::dsp::AudioBlock<const float> inBlock = juce::dsp::AudioBlock<const float> (in).getSubBlock (0, length);
        juce::dsp::AudioBlock<float> wetBlock = juce::dsp::AudioBlock<float> (wet).getSubBlock (0, length);
        taps.process (inBlock, wetBlock);
        for (size_t i = 0; i < length; ++i)
            output.push_back (wet.getSample (0, (int) i));
    }
    return output;
}
} // namespace

TEST (TapNetwork, DerivesDecayingUnitEnergyWeightsAndSpreadOffsets)
{
    TapNetwork taps;
    taps.prepare ({ 48000.0, 512, 2 });

    EXPECT_NEAR (taps.getBaseDelay(), 6.72f, 1.0e-4f);
    EXPECT_NEAR (taps.getCentreDelay(), 8.9376f, 1.0e-4f);
    ASSERT_EQ (taps.getNumTaps(), 10);

    const float expectedWeights[] = { 0.6035f, 0.4828f, 0.3862f, 0.3090f, 0.2472f, 0.1978f, 0.1582f, 0.1266f, 0.1012f, 0.0810f };
    for (int k = 0; k < 10; ++k)
    {
        SCOPED_TRACE (k);
        EXPECT_NEAR (taps.getWeight (k), expectedWeights[k], 1.0e-4f);
        EXPECT_NEAR (taps.getOffset (k), 6.72f * (1.0f + 0.033f * (float) k), 1.0e-4f);
    }
}

TEST (TapNetwork, ClampsTheNumberOfTaps)
{
    const struct
    {
        int requested, used;
        float firstWeight;
    } cases[] = { { 0, 1, 1.0f }, { -3, 1, 1.0f }, { 1, 1, 1.0f }, { 2, 2, 0.7809f }, { 10, 10, 0.6035f }, { 15, 10, 0.6035f } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.requested);
        TapNetwork taps;
        taps.numTaps = c.requested;
        taps.prepare ({ 44100.0, 64, 1 });
        EXPECT_EQ (taps.getNumTaps(), c.used);
        EXPECT_NEAR (taps.getWeight (0), c.firstWeight, 1.0e-4f);
    }
}

TEST (TapNetwork, MovingTheCentreScalesTheOffsets)
{
    TapNetwork taps;
    taps.prepare ({ 48000.0, 512, 1 });
    taps.setCentreDelay (9.5f);
    EXPECT_FLOAT_EQ (taps.getCentreDelay(), 9.5f);
    EXPECT_NEAR (taps.getBaseDelay(), 9.5f / 1.33f, 1.0e-5f);
    EXPECT_NEAR (taps.getOffset (9), 1.297f * 9.5f / 1.33f, 1.0e-4f);
}

TEST (TapNetwork, MatchesTheOddSymmetricTapResponse)
{
    // At 48 kHz the pairs form H(w) = sum_k w_k (e^{-jw(c + d_k)} - e^{-jw(c - d_k)})
    //                              = -2j e^{-jwc} sum_k w_k sin(w d_k):
    // no DC, a 90 degree turn, a delay of c. Thiran all-passes are accurate well below Nyquist.
    TapNetwork taps;
    taps.prepare ({ 48000.0, 256, 1 });

    std::vector<float> impulse (4096, 0.0f);
    impulse[0] = 1.0f;
    const auto response = wetResponse (taps, impulse, 256);

    const double centre = taps.getCentreDelay();
    for (double frequency : { 200.0, 1000.0, 3000.0, 6000.0 })
    {
        SCOPED_TRACE (frequency);
        const double w = 2.0 * juce::MathConstants<double>::pi * frequency / 48000.0;
        std::complex<double> measured;
        for (size_t n = 0; n < response.size(); ++n)
            measured += (double) response[n] * std::polar (1.0, -w * (double) n);

        double sum = 0.0;
        for (int k = 0; k < taps.getNumTaps(); ++k)
            sum += taps.getWeight (k) * std::sin (w * taps.getOffset (k));
        const auto expected = std::complex<double> (0.0, -2.0) * std::polar (1.0, -w * centre) * sum;

        EXPECT_NEAR (std::abs (measured), std::abs (expected), 0.02 * std::abs (expected));
        EXPECT_NEAR (std::arg (measured / expected), 0.0, 0.02);
    }
}

TEST (TapNetwork, CarriesNoDirectCurrent)
{
    TapNetwork taps;
    taps.prepare ({ 44100.0, 128, 1 });
    const auto wet = wetResponse (taps, std::vector<float> (8192, 0.5f), 128);
    for (size_t n = 4096; n < wet.size(); ++n)
        ASSERT_NEAR (wet[n], 0.0f, 1.0e-5f) << n;
}

TEST (TapNetwork, OutputDoesNotDependOnHowTheInputIsSplit)
{
    juce::Random random (3);
    std::vector<float> noise (3000);
    for (auto& x : noise)
        x = random.nextFloat() * 2.0f - 1.0f;

    TapNetwork whole, pieces;
    whole.prepare ({ 48000.0, 3000, 1 });
    pieces.prepare ({ 48000.0, 3000, 1 });
    const auto a = wetResponse (whole, noise, 3000);
    const auto b = wetResponse (pieces, noise, 37);
    ASSERT_EQ (a.size(), b.size());
    for (size_t n = 0; n < a.size(); ++n)
        ASSERT_FLOAT_EQ (a[n], b[n]) << n;
}
