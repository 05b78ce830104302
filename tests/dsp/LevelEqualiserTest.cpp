/*
 * Tests LevelEqualiser. bandsForLevel maps a level in dB to six peaking bands (linear gain,
 * frequency, q), interpolated between breakpoints and held at the end columns beyond -14 and -36
 * dB. peakCoefficients turns one band into six biquad coefficients, numerator first. prepare,
 * setLevelDb and process run the cascade on audio. The tests check the table, the cascade's
 * response against an independent cookbook formula, filter memory across level changes, racing
 * designers, and bands above Nyquist.
 */
#include <gtest/gtest.h>

#include "dsp/LevelEqualiser.h"

#include <complex>
#include <thread>

using dsp::LevelEqualiser;

namespace
{
// Gains are in dB here so the tables read as designed; bands store gain as a linear amplitude.
struct BandValues
{
    float gainDb, frequencyHz, q;
};

// Columns of the curve at the two ends of the `level` range, as designed.
const BandValues loudestColumn[6] = { { -0.52f, 358.2f, 1.07f }, { -2.58f, 1387.8f, 0.79f }, { 1.79f, 2686.2f, 2.12f },
                                      { -1.08f, 3990.2f, 2.59f }, { -0.21f, 7831.3f, 4.0f },  { 0.43f, 5710.0f, 3.88f } };
// Applies at -36 dB and below, as the loudest column applies at -14 dB and above.
const BandValues quietestColumn[6] = { { -0.08f, 346.0f, 1.62f }, { 0.04f, 1189.0f, 1.39f }, { 0.11f, 2260.0f, 1.75f },
                                       { -0.10f, 3921.0f, 1.97f }, { -0.02f, 7681.0f, 3.0f }, { 0.04f, 5650.0f, 2.80f } };

float gainDbOf (const dsp::EqBand& band)
{
    return 20.0f * std::log10 (band.gain);
}

// Frequency and q must match exactly. Gain is allowed 1e-5 dB because it is stored linear and
// converted back with gainDbOf.
void expectColumn (const LevelEqualiser::Bands& bands, const BandValues (&column)[6])
{
    for (size_t k = 0; k < 6; ++k)
    {
        SCOPED_TRACE ("band " + std::to_string (k + 1));
        EXPECT_NEAR (gainDbOf (bands[k]), column[k].gainDb, 1.0e-5f);
        EXPECT_FLOAT_EQ (bands[k].frequency, column[k].frequencyHz);
        EXPECT_FLOAT_EQ (bands[k].q, column[k].q);
    }
}

/** |H(f)| of the Audio EQ Cookbook peaking filter, in double precision, written out here
    independently of the code under test. */
double cookbookPeakMagnitude (double gainDb, double centreHz, double q, double sampleRate, double frequencyHz)
{
    // A is the square root of the linear amplitude gain. At 0 dB, A is 1, the numerator equals the
    // denominator, and the magnitude is 1 at every frequency.
    const double a = std::pow (10.0, gainDb / 40.0);
    const double w0 = 2.0 * juce::MathConstants<double>::pi * centreHz / sampleRate;
    const double alpha = std::sin (w0) / (2.0 * q);
    const double b0 = 1.0 + alpha * a, b1 = -2.0 * std::cos (w0), b2 = 1.0 - alpha * a;
    const double a0 = 1.0 + alpha / a, a1 = -2.0 * std::cos (w0), a2 = 1.0 - alpha / a;
    // z is e^{-jw}, so the polynomials in z evaluate the transfer function on the unit circle at
    // frequencyHz.
    const auto z = std::polar (1.0, -2.0 * juce::MathConstants<double>::pi * frequencyHz / sampleRate);
    return std::abs ((b0 + b1 * z + b2 * z * z) / (a0 + a1 * z + a2 * z * z));
}

juce::dsp::ProcessSpec stereoSpec (double sampleRate, int blockSize = 512)
{
    return { sampleRate, (juce::uint32) blockSize, 2 };
}
} // namespace

TEST (LevelEqualiser, HoldsTheEndColumnsAtAndBeyondTheRange)
{
    // Any level from -14 up clamps to the loudest column, including 24 dB, far outside the curve.
    for (float level : { -14.0f, -13.99f, -10.0f, 0.0f, 24.0f })
    {
        SCOPED_TRACE (level);
        expectColumn (LevelEqualiser::bandsForLevel (level), loudestColumn);
    }
    for (float level : { -36.0f, -36.01f, -40.0f, -200.0f })
    {
        SCOPED_TRACE (level);
        expectColumn (LevelEqualiser::bandsForLevel (level), quietestColumn);
    }
}

TEST (LevelEqualiser, InterpolatesBetweenBreakpointsInDecibels)
{
    const struct
    {
        float level;
        int band;
        float gainDb, frequencyHz, q;
    } cases[] = {
        { -15.0f, 2, -2.16f, 1387.9f, 0.815f },
        { -15.0f, 5, -0.215f, 7756.15f, 4.0f },
        { -20.0f, 2, -0.72f, 1308.5f, 1.07f },
        { -20.0f, 5, -0.15f, 7681.0f, 3.5f },
        { -24.0f, 1, -0.24f, 352.0f, 1.425f },
        { -33.5f, 3, 0.165f, 2397.0f, 1.75f },
    };
    // Each level lies midway between neighbouring breakpoints: -14 and -16, -18 and -22, -22 and
    // -26, or -31 and -36. Each expected value is therefore the mean of the values at those two
    // points. Gain is compared in dB because that is the quantity interpolated.
    for (const auto& c : cases)
    {
        SCOPED_TRACE ("level " + std::to_string (c.level) + " band " + std::to_string (c.band));
        // Bands are numbered from 1 in the table.
        const auto band = LevelEqualiser::bandsForLevel (c.level)[(size_t) c.band - 1];
        EXPECT_NEAR (gainDbOf (band), c.gainDb, 1.0e-4f);
        EXPECT_NEAR (band.frequency, c.frequencyHz, 0.01f);
        EXPECT_NEAR (band.q, c.q, 1.0e-5f);
    }
}

TEST (LevelEqualiser, IsContinuousAtEveryBreakpoint)
{
    for (float breakpoint : { -16.0f, -18.0f, -22.0f, -26.0f, -31.0f })
    {
        SCOPED_TRACE (breakpoint);
        // Steps of 1e-3 dB either side of each breakpoint must move frequency, q and linear gain
        // by no more than a jump could hide within these tolerances.
        const auto at = LevelEqualiser::bandsForLevel (breakpoint);
        const auto above = LevelEqualiser::bandsForLevel (breakpoint + 1.0e-3f);
        const auto below = LevelEqualiser::bandsForLevel (breakpoint - 1.0e-3f);
        for (size_t k = 0; k < 6; ++k)
        {
            EXPECT_NEAR (above[k].frequency, at[k].frequency, 0.2f);
            EXPECT_NEAR (below[k].frequency, at[k].frequency, 0.2f);
            EXPECT_NEAR (above[k].q, at[k].q, 1.0e-3f);
            EXPECT_NEAR (below[k].q, at[k].q, 1.0e-3f);
            EXPECT_NEAR (above[k].gain, at[k].gain, 1.0e-4f);
            EXPECT_NEAR (below[k].gain, at[k].gain, 1.0e-4f);
        }
    }
}

TEST (LevelEqualiser, UnityGainBandIsAnIdentityFilter)
{
    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        // With a linear gain of 1, the numerator (elements 0 to 2) must equal the denominator (3
        // to 5) exactly, not just closely.
        const auto c = LevelEqualiser::peakCoefficients ({ 1.0f, 1200.0f, 1.39f }, rate);
        EXPECT_EQ (c[0], c[3]);
        EXPECT_EQ (c[1], c[4]);
        EXPECT_EQ (c[2], c[5]);
    }
}

TEST (LevelEqualiser, CascadeMatchesTheCookbookResponse)
{
    for (double rate : { 44100.0, 48000.0, 96000.0 })
        for (float level : { -14.0f, -19.3f, -24.0f, -36.0f })
        {
            SCOPED_TRACE ("rate " + std::to_string (rate) + " level " + std::to_string (level));
            LevelEqualiser equaliser;
            // A mono block of 8192 samples lets the whole impulse response come out of one process
            // call.
            equaliser.prepare ({ rate, 8192, 1 });
            equaliser.setLevelDb (level);

            juce::AudioBuffer<float> impulse (1, 8192);
            impulse.clear();
            impulse.setSample (0, 0, 1.0f);
            juce::dsp::AudioBlock<float> block (impulse);
            equaliser.process (block);

            const auto bands = LevelEqualiser::bandsForLevel (level);
            for (double frequency : { 100.0, 358.0, 1000.0, 1388.0, 2600.0, 4000.0, 5650.0, 7700.0, 12000.0 })
            {
                std::complex<double> response;
                // Direct DTFT of the truncated impulse response at one frequency. The test points
                // sit near the band centres and beyond.
                for (int n = 0; n < impulse.getNumSamples(); ++n)
                    response += (double) impulse.getSample (0, n)
                                * std::polar (1.0, -2.0 * juce::MathConstants<double>::pi * frequency * n / rate);

                // The cascade's magnitude is the product of the six bands' magnitudes, so the dB
                // values must agree within 0.01 dB.
                double expected = 1.0;
                for (const auto& band : bands)
                    expected *= cookbookPeakMagnitude (20.0 * std::log10 ((double) band.gain), band.frequency, band.q, rate, frequency);

                EXPECT_NEAR (20.0 * std::log10 (std::abs (response)), 20.0 * std::log10 (expected), 0.01) << frequency << " Hz";
            }
        }
}

TEST (LevelEqualiser, ChangingTheLevelKeepsTheFilterMemory)
{
    LevelEqualiser equaliser;
    equaliser.prepare (stereoSpec (48000.0, 64));
    equaliser.setLevelDb (-14.0f);

    // A steady 1 kHz sine: its second difference is bounded by (2 pi f / fs)^2 times the
    // amplitude (about 0.017). Clearing the filters' memory on a change would leave a step.
    const double phaseStep = 2.0 * juce::MathConstants<double>::pi * 1000.0 / 48000.0;
    juce::AudioBuffer<float> buffer (2, 64);
    std::vector<float> output;
    for (int blockIndex = 0; blockIndex < 400; ++blockIndex)
    {
        for (int i = 0; i < 64; ++i)
            for (int c = 0; c < 2; ++c)
                buffer.setSample (c, i, (float) std::sin (phaseStep * (blockIndex * 64 + i)));

        // From block 100, the level steps down 0.1 dB per block from -14 to -36 over 221 blocks.
        // It then jumps back to -14, so both small steps and a 22 dB jump are exercised.
        if (blockIndex >= 100)
            equaliser.setLevelDb (-14.0f - 0.1f * (float) ((blockIndex - 100) % 221));

        juce::dsp::AudioBlock<float> block (buffer);
        equaliser.process (block);
        for (int i = 0; i < 64; ++i)
            output.push_back (buffer.getSample (0, i));
    }

    float largestSecondDifference = 0.0f;
    // Starts at sample 6400, the first block after a change, so output[n - 1] always exists.
    for (size_t n = 100 * 64; n + 1 < output.size(); ++n)
        largestSecondDifference = std::max (largestSecondDifference, std::abs (output[n + 1] - 2.0f * output[n] + output[n - 1]));
    EXPECT_LT (largestSecondDifference, 0.03f);
}

TEST (LevelEqualiser, AudioThreadNeverSeesAHalfWrittenDesign)
{
    LevelEqualiser equaliser;
    equaliser.prepare (stereoSpec (48000.0, 32));
    equaliser.setLevelDb (-24.0f);

    // Two designers race, as the message thread and host automation can.
    std::atomic<bool> stop { false };
    // Requests levels in -36 to -14 dB. The two threads are offset by 11 dB so they ask for
    // different designs at the same moment.
    auto designer = [&] (float offset) {
        for (int i = 0; ! stop; ++i)
            equaliser.setLevelDb (-36.0f + std::fmod (offset + 0.37f * (float) i, 22.0f));
    };
    std::thread first (designer, 0.0f), second (designer, 11.0f);

    // Every peaking set has b1 == a1 and b0 + b2 == 1 + a2 once normalised; a set assembled
    // from two designs breaks one of them.
    juce::AudioBuffer<float> buffer (2, 32);
    int violations = 0;
    for (int blockIndex = 0; blockIndex < 20000; ++blockIndex)
    {
        buffer.clear();
        juce::dsp::AudioBlock<float> block (buffer);
        equaliser.process (block);
        for (int band = 0; band < LevelEqualiser::numBands; ++band)
        {
            const auto* c = equaliser.getActiveCoefficients (band);
            // Active coefficients are normalised by a0 and laid out as b0, b1, b2, a1, a2. For a
            // peaking filter, b1 equals a1 and b0 + b2 equals a0 + a2, which normalises to 1 +
            // c[4].
            if (std::abs (c[1] - c[3]) > 1.0e-6f || std::abs ((c[0] + c[2]) - (1.0f + c[4])) > 1.0e-5f)
                ++violations;
        }
    }
    // The designers are stopped and joined before the count is checked and before the final
    // request, so that request is the last one.
    stop = true;
    first.join();
    second.join();
    EXPECT_EQ (violations, 0);

    // The last request wins once the designers are quiet.
    equaliser.setLevelDb (-14.0f);
    juce::dsp::AudioBlock<float> block (buffer);
    equaliser.process (block);
    const auto expected = LevelEqualiser::peakCoefficients (LevelEqualiser::bandsForLevel (-14.0f)[0], 48000.0);
    // process runs before the read, so the -14 dB design must be active by then. Its b0 is
    // compared after dividing by a0 (element 3).
    EXPECT_NEAR (equaliser.getActiveCoefficients (0)[0], expected[0] / expected[3], 1.0e-6f);
}

TEST (LevelEqualiser, StaysStableWhenBandsLieAboveNyquist)
{
    // At 8 kHz the two top bands (about 7.7 kHz and 5.7 kHz) cannot exist; they must pass the
    // signal rather than turn into growing oscillators.
    for (double rate : { 8000.0, 11025.0, 16000.0 })
        for (float level : { -14.0f, -36.0f })
        {
            SCOPED_TRACE ("rate " + std::to_string (rate) + " level " + std::to_string (level));
            LevelEqualiser equaliser;
            equaliser.prepare ({ rate, 4096, 1 });
            equaliser.setLevelDb (level);

            juce::AudioBuffer<float> impulse (1, 4096);
            impulse.clear();
            impulse.setSample (0, 0, 1.0f);
            juce::dsp::AudioBlock<float> block (impulse);
            equaliser.process (block);

            float tail = 0.0f;
            for (int n = 2048; n < 4096; ++n)
                tail = std::max (tail, std::abs (impulse.getSample (0, n)));
            // A stable cascade leaves less than 1e-4 between samples 2048 and 4096 of the impulse
            // response. A band turned into an oscillator would not decay.
            EXPECT_LT (tail, 1.0e-4f);

            for (const auto& band : LevelEqualiser::bandsForLevel (level))
                if (band.frequency >= 0.5 * rate)
                {
                    const auto c = LevelEqualiser::peakCoefficients (band, rate);
                    // A band that cannot exist is designed as the identity filter: b0 = a0 = 1 and
                    // all other coefficients zero.
                    EXPECT_EQ (c, (std::array<float, 6> { 1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f }));
                }
        }
}
