/*
 * Checks BandPassDesigner against fixed numbers and against direct evaluation of its taps.
 * designSplitFir fills a low-pass and its complementary high-pass and returns the centre tap.
 * design() combines the 3 kHz low-pass with the 325 Hz high-pass into one impulse response.
 */
#include <gtest/gtest.h>

#include "dsp/BandPassDesigner.h"

#include <cmath>
#include <complex>
#include <numeric>

using dsp::BandPassDesigner;

namespace
{
// The sum of an FIR's taps is its gain at DC, so a low-pass should sum to about 1 and a high-pass
// to about 0.
double sumOf (const juce::AudioBuffer<float>& buffer)
{
    const auto* samples = buffer.getReadPointer (0);
    return std::accumulate (samples, samples + buffer.getNumSamples(), 0.0);
}

/** |H(f)| in dB of an FIR, evaluated directly from its taps. */
double magnitudeDb (const juce::AudioBuffer<float>& taps, double frequencyHz, double sampleRate)
{
    // Adds each tap times e^(-j2πfi/rate), the filter's frequency response at one frequency.
    std::complex<double> sum;
    for (int i = 0; i < taps.getNumSamples(); ++i)
        sum += (double) taps.getSample (0, i) * std::polar (1.0, -2.0 * juce::MathConstants<double>::pi * frequencyHz * i / sampleRate);
    return 20.0 * std::log10 (std::abs (sum));
}
} // namespace

TEST (BandPassDesigner, FilterLengthsAndCentresFollowTheRate)
{
    const struct
    {
        double rate;
        int lowpassLength, lowpassCentre, highpassLength, highpassCentre, responseLength;
    } cases[] = {
        { 44100.0, 29, 9, 271, 81, 299 },
        { 48000.0, 32, 9, 295, 88, 326 },
        { 96000.0, 64, 19, 590, 177, 653 },
        { 192000.0, 128, 38, 1181, 354, 1308 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.rate);
        juce::AudioBuffer<float> low, high;
        // Each call fills both buffers, so low is checked after the 3 kHz design and high only
        // after the 325 Hz one.
        EXPECT_EQ (BandPassDesigner::designSplitFir (low, high, (float) (3000.0 / c.rate)), (float) c.lowpassCentre);
        EXPECT_EQ (low.getNumSamples(), c.lowpassLength);
        EXPECT_EQ (BandPassDesigner::designSplitFir (low, high, (float) (325.0 / c.rate)), (float) c.highpassCentre);
        EXPECT_EQ (high.getNumSamples(), c.highpassLength);
        EXPECT_EQ (low.getNumChannels(), 1);

        BandPassDesigner designer;
        designer.design (c.rate);
        EXPECT_EQ (designer.getLowpassFirCentre(), (float) c.lowpassCentre);
        EXPECT_EQ (designer.getHighpassFirCentre(), (float) c.highpassCentre);
        EXPECT_EQ (designer.getImpulseResponse().getNumChannels(), 1);
        EXPECT_EQ (designer.getImpulseResponse().getNumSamples(), c.responseLength);
    }
}

TEST (BandPassDesigner, ShortestFilterForHighAndDegenerateCutOffs)
{
    for (float x : { 0.5f, 0.9f, 0.25f, 0.0f, -1.0f, 1.0e-6f })
    {
        SCOPED_TRACE (x);
        juce::AudioBuffer<float> low, high;
        // Cut-offs from negative up to 0.9, and even a tiny positive one, all give the shortest
        // pair: 10 taps centred at 3.
        EXPECT_EQ (BandPassDesigner::designSplitFir (low, high, x), 3.0f);
        EXPECT_EQ (low.getNumSamples(), 10);
        EXPECT_EQ (high.getNumSamples(), 10);
    }

    // Below 1 Hz the rate counts as 1 Hz: both cut-offs clamp to half the rate.
    BandPassDesigner designer;
    designer.design (0.0);
    // 10 + 10 − 1 = 19 taps, the two shortest filters convolved.
    EXPECT_EQ (designer.getImpulseResponse().getNumSamples(), 19);
}

TEST (BandPassDesigner, LowPassHasUnityGainAtDcAndTheHighPassIsItsComplement)
{
    for (float x : { 3000.0f / 44100.0f, 325.0f / 48000.0f, 0.2f, 0.5f })
    {
        SCOPED_TRACE (x);
        juce::AudioBuffer<float> low, high;
        // The returned centre is whole here, so truncating it to an index loses nothing.
        const int centre = (int) BandPassDesigner::designSplitFir (low, high, x);

        EXPECT_NEAR (sumOf (low), 1.0, 1.0e-5);
        EXPECT_NEAR (sumOf (high), 0.0, 1.0e-5);
        for (int i = 0; i < low.getNumSamples(); ++i)
            EXPECT_FLOAT_EQ (low.getSample (0, i) + high.getSample (0, i), i == centre ? 1.0f : 0.0f) << i;

        // The tallest tap is the centre, 30 % into the filter, not the middle.
        const auto* taps = low.getReadPointer (0);
        EXPECT_EQ (std::max_element (taps, taps + low.getNumSamples()) - taps, centre);
    }
}

TEST (BandPassDesigner, ResponsePassesRoughly325HzTo3kHz)
{
    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        SCOPED_TRACE (rate);
        BandPassDesigner designer;
        designer.design (rate);
        const auto& response = designer.getImpulseResponse();

        // A near-zero tap sum means the band-pass blocks DC.
        EXPECT_NEAR (sumOf (response), 0.0, 1.0e-4);
        EXPECT_LT (magnitudeDb (response, 30.0, rate), -20.0);
        // -6 dB is 20·log10(0.5), half the passband amplitude, at each cut-off.
        EXPECT_NEAR (magnitudeDb (response, 325.0, rate), -6.0, 1.5);
        for (double passHz : { 700.0, 1000.0, 1500.0 })
            EXPECT_NEAR (magnitudeDb (response, passHz, rate), 0.0, 1.0) << passHz;
        EXPECT_NEAR (magnitudeDb (response, 3000.0, rate), -6.0, 1.5);
        EXPECT_LT (magnitudeDb (response, 8000.0, rate), -25.0);
    }
}

TEST (BandPassDesigner, ResponseIsTheFullConvolutionOfBothFilters)
{
    const double rate = 48000.0;
    juce::AudioBuffer<float> low, lowComplement, highPrototype, high;
    BandPassDesigner::designSplitFir (low, lowComplement, (float) (3000.0 / rate));
    BandPassDesigner::designSplitFir (highPrototype, high, (float) (325.0 / rate));

    BandPassDesigner designer;
    designer.design (rate);
    const auto& response = designer.getImpulseResponse();
    // Direct convolution, expected[j] = Σ high[i]·low[j−i], over every j of the full product.
    for (int j = 0; j < response.getNumSamples(); ++j)
    {
        double expected = 0.0;
        for (int i = 0; i < high.getNumSamples(); ++i)
            if (j - i >= 0 && j - i < low.getNumSamples())
                expected += (double) high.getSample (0, i) * low.getSample (0, j - i);
        ASSERT_NEAR (response.getSample (0, j), expected, 1.0e-6) << j;
    }

    // takeImpulseResponse moves the response out, leaving the designer with an empty buffer; 326
    // matches the 48 kHz row above.
    auto taken = designer.takeImpulseResponse();
    EXPECT_EQ (taken.getNumSamples(), 326);
    EXPECT_EQ (designer.getImpulseResponse().getNumSamples(), 0);
}
