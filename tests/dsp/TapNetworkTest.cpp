/*
 * Checks TapNetwork's derived values after prepare and the impulse response built from them. The
 * first field of the spec passed to prepare is the sample rate. prepare derives the base and
 * centre delays, clamps the tap count, and sets each tap's weight and offset. setCentreDelay then
 * rescales the base and the offsets from a new centre. The last two tests compare
 * getImpulseResponse against the odd-symmetric pair formula in frequency and at DC.
 */
#include <gtest/gtest.h>

#include "dsp/TapNetwork.h"

#include <complex>

using dsp::TapNetwork;


TEST (TapNetwork, DerivesDecayingUnitEnergyWeightsAndSpreadOffsets)
{
    TapNetwork taps;
    taps.prepare ({ 48000.0, 512, 2 });

    EXPECT_NEAR (taps.getBaseDelay(), 6.72f, 1.0e-4f);
    // The centre is 1.33 times the base: 6.72 * 1.33 = 8.9376.
    EXPECT_NEAR (taps.getCentreDelay(), 8.9376f, 1.0e-4f);
    ASSERT_EQ (taps.getNumTaps(), 10);

    // Each weight is 0.8 times the one before (0.4828 / 0.6035), and the squares sum to 1:
    // 0.6035^2 * (1 - 0.64^10) / (1 - 0.64) ≈ 1.
    const float expectedWeights[] = { 0.6035f, 0.4828f, 0.3862f, 0.3090f, 0.2472f, 0.1978f, 0.1582f, 0.1266f, 0.1012f, 0.0810f };
    for (int k = 0; k < 10; ++k)
    {
        SCOPED_TRACE (k);
        EXPECT_NEAR (taps.getWeight (k), expectedWeights[k], 1.0e-4f);
        // Offsets grow by 3.3 % of the base per tap, so tap 9 sits at 1.297 times the base.
        EXPECT_NEAR (taps.getOffset (k), 6.72f * (1.0f + 0.033f * (float) k), 1.0e-4f);
    }
}

TEST (TapNetwork, ClampsTheNumberOfTaps)
{
    // With the same 0.8 ratio, two taps give w0 = 1 / sqrt(1 + 0.64) = 0.7809, and a single tap
    // carries all the energy at weight 1.
    const struct
    {
        int requested, used;
        float firstWeight;
    } cases[] = { { 0, 1, 1.0f }, { -3, 1, 1.0f }, { 1, 1, 1.0f }, { 2, 2, 0.7809f }, { 10, 10, 0.6035f }, { 15, 10, 0.6035f } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.requested);
        TapNetwork taps;
        // numTaps is set before prepare, which clamps it to 1..10 when it derives the weights.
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
    // The base follows the new centre through the same 1.33 ratio.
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

    const auto& response = taps.getImpulseResponse();

    const double centre = taps.getCentreDelay();
    for (double frequency : { 200.0, 1000.0, 3000.0, 6000.0 })
    {
        SCOPED_TRACE (frequency);
        const double w = 2.0 * juce::MathConstants<double>::pi * frequency / 48000.0;
        std::complex<double> measured;
        for (size_t n = 0; n < response.size(); ++n)
            measured += response[n] * std::polar (1.0, -w * (double) n);

        double sum = 0.0;
        for (int k = 0; k < taps.getNumTaps(); ++k)
            sum += taps.getWeight (k) * std::sin (w * taps.getOffset (k));
        const auto expected = std::complex<double> (0.0, -2.0) * std::polar (1.0, -w * centre) * sum;

        // Magnitude must agree within 2 %; the phase of the ratio measured / expected must stay
        // within 0.02 rad of zero.
        EXPECT_NEAR (std::abs (measured), std::abs (expected), 0.02 * std::abs (expected));
        EXPECT_NEAR (std::arg (measured / expected), 0.0, 0.02);
    }
}

TEST (TapNetwork, CarriesNoDirectCurrent)
{
    for (const double rate : { 44100.0, 96000.0 })
    {
        TapNetwork taps;
        taps.prepare ({ rate, 128, 1 });
        double directCurrentGain = 0.0;
        for (const auto tap : taps.getImpulseResponse())
            directCurrentGain += tap;
        // Within each pair, the taps at c + d_k and c - d_k carry opposite signs, so their sum
        // cancels at both rates.
        EXPECT_NEAR (directCurrentGain, 0.0, 1.0e-9) << rate;
    }
}
