/*
 * Tests KWeightedWindow's short-term loudness reading against a double-precision reference built
 * here and against libebur128. ReferenceLoudness weights each whole channel once and keeps prefix
 * sums of squared samples, so the energy of any window is one subtraction. feed drives the window
 * block by block with cycled block lengths and calls a check after each block, so tests can
 * compare the reading at every block boundary. The tests cover the hop size per rate, the -200
 * floor, reset, the rise over the first window, independence from block size and mismatched
 * channel counts.
 */
#include <gtest/gtest.h>

#include "helpers/TestSignals.h"
#include "metering/KWeightedWindow.h"

#include <ebur128.h>

#include <cmath>
#include <memory>

using metering::KWeightedWindow;

namespace
{
/** Short-term loudness the way the meter defines it, computed independently in double precision:
    the weighting from the bilinear first-order high-pass and the Audio EQ Cookbook high shelf,
    and the window as "the last 599 complete 5 ms hops" of the whole weighted signal. */
class ReferenceLoudness
{
public:
    // The cast happens before the division, so the hop is the whole-number rate over 200 in
    // integer arithmetic: 48000 gives 240, and 44100.9 gives 220.
    ReferenceLoudness (const TestSignals::Channels& input, double sampleRate)
        : hopSize ((int) sampleRate / 200)
    {
        for (size_t c = 0; c < input.size(); ++c)
        {
            const auto weighted = shelve (highPass (input[c], sampleRate), sampleRate);
            // prefix[i] holds the sum of squares of the first i weighted samples, so the energy of
            // samples begin to end - 1 is prefix[end] - prefix[begin].
            std::vector<double> prefix (weighted.size() + 1, 0.0);
            for (size_t i = 0; i < weighted.size(); ++i)
                prefix[i + 1] = prefix[i] + weighted[i] * weighted[i];
            energyPrefix.push_back (std::move (prefix));
        }
    }

    /** Reading once the first samplesSoFar samples have been measured. */
    double loudnessAfter (int samplesSoFar) const
    {
        // Only whole hops count, and the window reaches back at most 599 of them. For example, at
        // 48 kHz after 72000 samples there are 300 hops, so end is 72000 and begin is 0.
        const int completeHops = samplesSoFar / hopSize;
        const int end = completeHops * hopSize;
        const int begin = std::max (0, completeHops - 599) * hopSize;

        double sum = 0.0;
        for (size_t c = 0; c < energyPrefix.size(); ++c)
        {
            // The divisor is always 599 hops, even before that many have passed, so an early
            // window reads low: 300 hops read 10 log10 (300 / 599), about 3 dB below the settled
            // value.
            const double meanSquare = (energyPrefix[c][(size_t) end] - energyPrefix[c][(size_t) begin]) / (599.0 * hopSize);
            // Channels 4 and 5 weigh 1.4 and all others 1.0. Each channel adds at least 1e-21, so
            // the sum stays above zero whenever there is a channel.
            sum += (c == 4 || c == 5 ? 1.4 : 1.0) * std::max (meanSquare, 1.0e-21);
        }
        // Silence gives 10 log10 (1e-21) - 0.621, about -210.6, which the max raises to the -200
        // floor. With no channels the sum is zero and the floor is returned directly.
        return sum > 0.0 ? std::max (-200.0, 10.0 * std::log10 (sum) - 0.621) : -200.0;
    }

private:
    static std::vector<double> highPass (const std::vector<float>& x, double fs)
    {
        // Bilinear pre-warping of the 60 Hz corner. Because b0 = -b1 the filter has zero gain at
        // DC, so a constant input decays to nothing.
        const double n = std::tan (juce::MathConstants<double>::pi * 60.0 / fs);
        const double b0 = 1.0 / (n + 1.0), b1 = -1.0 / (n + 1.0), a1 = (n - 1.0) / (n + 1.0);
        std::vector<double> y (x.size());
        double x1 = 0.0, y1 = 0.0;
        for (size_t i = 0; i < x.size(); ++i)
        {
            y[i] = b0 * x[i] + b1 * x1 - a1 * y1;
            x1 = x[i];
            y1 = y[i];
        }
        return y;
    }

    static std::vector<double> shelve (const std::vector<double>& x, double fs)
    {
        // a is the cookbook's shelf amplitude A, w0 is the 1500 Hz corner in radians per sample,
        // and alpha is the bandwidth term for Q 0.707. root is the 2 sqrt (A) alpha term of the
        // cookbook's high-shelf coefficients.
        const double a = std::sqrt (1.585), w0 = 2.0 * juce::MathConstants<double>::pi * 1500.0 / fs;
        const double alpha = std::sin (w0) / (2.0 * 0.707), cosw = std::cos (w0), root = 2.0 * std::sqrt (a) * alpha;
        const double b0 = a * ((a + 1) + (a - 1) * cosw + root), b1 = -2 * a * ((a - 1) + (a + 1) * cosw);
        const double b2 = a * ((a + 1) + (a - 1) * cosw - root), a0 = (a + 1) - (a - 1) * cosw + root;
        const double a1 = 2 * ((a - 1) - (a + 1) * cosw), a2 = (a + 1) - (a - 1) * cosw - root;

        std::vector<double> y (x.size());
        double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
        for (size_t i = 0; i < x.size(); ++i)
        {
            // The coefficients are left unnormalised, so each output is divided by a0. x1, x2, y1
            // and y2 hold the two previous inputs and outputs.
            y[i] = (b0 * x[i] + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2) / a0;
            x2 = x1;
            x1 = x[i];
            y2 = y1;
            y1 = y[i];
        }
        return y;
    }

    int hopSize;
    std::vector<std::vector<double>> energyPrefix;
};

/** Feeds the whole signal in blocks of the given lengths (cycled); calls check after each block
    with the number of samples fed so far. */
template <typename Check>
void feed (KWeightedWindow& window, const TestSignals::Channels& signal, std::initializer_list<int> blockLengths, Check&& check)
{
    // The first channel sets the length, so signal needs at least one channel. blockLengths must
    // not be empty because its first element is read at once.
    const int total = (int) signal[0].size();
    auto length = blockLengths.begin();
    for (int start = 0; start < total;)
    {
        // The last block is cut to what remains: a 10000-sample signal fed in blocks of 3001 ends
        // with a block of 997.
        const int n = std::min (*length, total - start);
        window.process (TestSignals::slice (signal, start, n));
        start += n;
        check (start);
        if (++length == blockLengths.end())
            length = blockLengths.begin();
    }
}

float loudnessOf (const TestSignals::Channels& signal, double sampleRate, int blockSize = 512)
{
    KWeightedWindow window;
    // Prepares for exactly the signal's channel count, and the fed blocks match the prepared size.
    window.prepare ((int) signal.size(), blockSize, sampleRate);
    feed (window, signal, { blockSize }, [] (int) {});
    return window.loudness();
}
} // namespace

TEST (KWeightedWindow, HopIsFiveMillisecondsOfTheWholeNumberRate)
{
    const struct
    {
        double rate;
        int hop;
    } cases[] = { { 44100.0, 220 }, { 48000.0, 240 }, { 88200.0, 441 }, { 96000.0, 480 }, { 192000.0, 960 }, { 44100.9, 220 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.rate);
        KWeightedWindow window;
        window.prepare (2, 512, c.rate);
        EXPECT_EQ (window.getHopSize(), c.hop);
        EXPECT_EQ (window.getNumSlots(), 600);
    }
}

TEST (KWeightedWindow, FullScaleSineReadsAboutZeroInStereoAndThreeDecibelsLessInMono)
{
    const double rate = 48000.0;
    const int threeSeconds = 3 * 48000;
    const auto tone = TestSignals::sine (1000.0, 1.0, rate, threeSeconds);

    const float stereo = loudnessOf ({ tone, tone }, rate);
    const float mono = loudnessOf ({ tone }, rate);

    EXPECT_NEAR (stereo, 0.0f, 0.1f);
    // Two identical channels double the summed mean square, so stereo reads 10 log10 2, about
    // 3.0103 dB, above mono.
    EXPECT_NEAR (stereo - mono, 3.0103f, 0.01f);
}

TEST (KWeightedWindow, ReadsTheFloorBeforeAnythingAndForSilence)
{
    KWeightedWindow unprepared;
    EXPECT_EQ (unprepared.loudness(), -200.0f);
    // Processing before prepare must leave the reading at the floor.
    unprepared.process (juce::AudioBuffer<float> (2, 64));
    EXPECT_EQ (unprepared.loudness(), -200.0f);

    KWeightedWindow window;
    window.prepare (2, 512, 48000.0);
    EXPECT_EQ (window.loudness(), -200.0f);

    // A loud second, then three seconds of silence (and a few hops for the filters' tails) flush it
    // out of the window.
    const auto loud = TestSignals::sine (1000.0, 1.0, 48000.0, 48000);
    feed (window, { loud, loud }, { 512 }, [] (int) {});
    EXPECT_GT (window.loudness(), -10.0f);

    // The extra 4800 samples are 20 hops at 48 kHz beyond the three-second window.
    const auto silence = TestSignals::constant (0.0f, 3 * 48000 + 4800);
    feed (window, { silence, silence }, { 512 }, [] (int) {});
    EXPECT_EQ (window.loudness(), -200.0f);

    // A reset forgets a loud window at once, the reading included.
    feed (window, { loud, loud }, { 512 }, [] (int) {});
    window.reset();
    EXPECT_EQ (window.loudness(), -200.0f);

    KWeightedWindow noChannels;
    // Prepared for no channels yet handed a stereo buffer, the window must still read the floor.
    noChannels.prepare (0, 512, 48000.0);
    noChannels.process (juce::AudioBuffer<float> (2, 512));
    EXPECT_EQ (noChannels.loudness(), -200.0f);
}

TEST (KWeightedWindow, AConstantReadsSilenceOnceItsStartHasLeftTheWindow)
{
    // The high-pass takes out a constant entirely, whatever its value: what remains must not be a
    // rounding residue that differs from value to value (the output trim compares two readings).
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
        for (const float value : { 0.1f, 0.2228f, 0.25f, 0.3f, 0.5f, -0.7f, 1.0f })
        {
            SCOPED_TRACE (testing::Message() << value << " at " << rate << " Hz");
            KWeightedWindow window;
            window.prepare (2, 480, rate);
            const auto constant = TestSignals::constant (value, (int) (4.0 * rate));
            // Cycling 480, 7 and 1000 puts block edges at shifting offsets against the hops. After
            // four seconds the constant's onset lies a second outside the three-second window, and
            // the reading must be exactly the floor.
            feed (window, { constant, constant }, { 480, 7, 1000 }, [] (int) {});
            EXPECT_EQ (window.loudness(), -200.0f);
        }
}

TEST (KWeightedWindow, ReadingRisesOverTheFirstThreeSecondsThenHolds)
{
    // 300 complete hops of 599 read 10 log10 (300 / 599) below the settled value.
    const double rate = 48000.0;
    const auto tone = TestSignals::sine (1000.0, 0.5, rate, 4 * 48000);
    KWeightedWindow window;
    // One channel, with prepared blocks of 480 samples, which is two 240-sample hops per block at
    // this rate.
    window.prepare (1, 480, rate);

    float previous = -200.0f, atOneAndAHalfSeconds = 0.0f, atThreeSeconds = 0.0f;
    feed (window, { tone }, { 480 }, [&] (int samples) {
        const float now = window.loudness();
        // At 599 × 240 = 143760 samples the window first holds 599 hops. Up to that point each
        // reading must be no lower than the one before.
        if (samples <= 599 * 240)
        {
            EXPECT_GE (now, previous) << samples;
        }
        previous = now;
        // 72000 and 144000 samples are 300 and 600 hops, and both fall on block boundaries because
        // 480 divides each.
        if (samples == 72000)
            atOneAndAHalfSeconds = now;
        if (samples == 144000)
            atThreeSeconds = now;
    });

    EXPECT_NEAR (atOneAndAHalfSeconds - atThreeSeconds, 10.0 * std::log10 (300.0 / 599.0), 0.01);
    EXPECT_NEAR (window.loudness(), atThreeSeconds, 0.01f);
}

TEST (KWeightedWindow, MatchesAnIndependentDoublePrecisionMeterOnRealSignals)
{
    struct Case
    {
        const char* name;
        double rate;
        TestSignals::Channels signal;
    };

    const int fiveSeconds44 = 5 * 44100, fiveSeconds48 = 5 * 48000, fourSeconds96 = 4 * 96000;
    std::vector<Case> cases;
    cases.push_back ({ "stereo noise at 48 kHz", 48000.0,
                       { TestSignals::noise (0.5, fiveSeconds48, 1), TestSignals::noise (0.2, fiveSeconds48, 2) } });
    cases.push_back ({ "mono sweep at 44.1 kHz", 44100.0, { TestSignals::sweep (20.0, 20000.0, 0.7, 44100.0, fiveSeconds44) } });

    // Six channels with distinct two-tone levels, so that the weights of channels 4 and 5 count.
    TestSignals::Channels sixChannels;
    for (int c = 0; c < 6; ++c)
    {
        auto low = TestSignals::sine (70.0, 0.1 * (c + 1), 96000.0, fourSeconds96);
        const auto high = TestSignals::sine (5000.0, 0.05 * (6 - c), 96000.0, fourSeconds96);
        for (size_t i = 0; i < low.size(); ++i)
            low[i] += high[i];
        sixChannels.push_back (std::move (low));
    }
    cases.push_back ({ "six-channel two-tone at 96 kHz", 96000.0, std::move (sixChannels) });

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const ReferenceLoudness reference (c.signal, c.rate);

        // Block lengths both shorter and longer than the prepared maximum, never aligned with the hops.
        KWeightedWindow window;
        // The window is prepared for 1000-sample blocks, then also fed 37, 3001 and 512. None of
        // these is a multiple of 220, 240 or 480, so hops end inside blocks.
        window.prepare ((int) c.signal.size(), 1000, c.rate);
        double worst = 0.0;
        feed (window, c.signal, { 1000, 37, 3001, 512 }, [&] (int samples) {
            // The worst absolute difference over every block boundary must stay below 0.005.
            worst = std::max (worst, std::abs (window.loudness() - reference.loudnessAfter (samples)));
        });
        EXPECT_LT (worst, 0.005);
    }
}

TEST (KWeightedWindow, AgreesWithAStandardMeterOnAOneKilohertzTone)
{
    const double rate = 48000.0;
    const int fourSeconds = 4 * 48000;
    const auto tone = TestSignals::sine (1000.0, 0.5, rate, fourSeconds);

    // EBUR128_MODE_S enables the short-term measurement. ebur128_destroy takes a pointer to the
    // pointer, hence the lambda deleter.
    std::unique_ptr<ebur128_state, void (*) (ebur128_state*)> state (ebur128_init (2, 48000, EBUR128_MODE_S),
                                                                      [] (ebur128_state* s) { ebur128_destroy (&s); });
    ASSERT_NE (state, nullptr);
    std::vector<float> interleaved;
    for (float s : tone)
    {
        interleaved.push_back (s);
        interleaved.push_back (s);
    }
    // Frames are counted per channel pair, so the interleaved vector of 2 × fourSeconds samples is
    // passed as fourSeconds frames.
    ASSERT_EQ (ebur128_add_frames_float (state.get(), interleaved.data(), (size_t) fourSeconds), EBUR128_SUCCESS);
    double standard = 0.0;
    ASSERT_EQ (ebur128_loudness_shortterm (state.get(), &standard), EBUR128_SUCCESS);

    EXPECT_NEAR (loudnessOf ({ tone, tone }, rate), standard, 0.1);
}

TEST (KWeightedWindow, LongBlocksMeasureExactlyLikeAWindowPreparedForThem)
{
    const double rate = 44100.0;
    const TestSignals::Channels signal { TestSignals::noise (0.3, 3 * 44100, 7), TestSignals::sweep (50.0, 15000.0, 0.4, rate, 3 * 44100) };

    KWeightedWindow small, large;
    small.prepare (2, 64, rate);
    large.prepare (2, 4096, rate);
    // Only whole 4096-sample blocks are fed: 32 of them, 131072 of the 132300 samples. After each
    // one, the window prepared for 64 samples must match the one prepared for 4096 to within a few
    // float ULPs.
    for (int start = 0; start + 4096 <= 3 * 44100; start += 4096)
    {
        const auto block = TestSignals::slice (signal, start, 4096);
        small.process (block);
        large.process (block);
        ASSERT_FLOAT_EQ (small.loudness(), large.loudness()) << start;
    }
}

TEST (KWeightedWindow, MeasuresOnlyTheChannelsBothSidesHave)
{
    const double rate = 48000.0;
    const auto tone = TestSignals::sine (1000.0, 0.5, rate, 3 * 48000);
    const auto silence = TestSignals::constant (0.0f, 3 * 48000);

    // A third channel beyond the prepared two is ignored; a missing second channel counts as silence.
    KWeightedWindow wide, narrow;
    wide.prepare (2, 512, rate);
    narrow.prepare (2, 512, rate);
    feed (wide, { tone, silence, tone }, { 512 }, [] (int) {});
    feed (narrow, { tone }, { 512 }, [] (int) {});

    const float oneChannel = loudnessOf ({ tone }, rate);
    // The wide window must match the one-channel reading exactly, while the narrow one only has to
    // come within 1e-5.
    EXPECT_FLOAT_EQ (wide.loudness(), oneChannel);
    EXPECT_NEAR (narrow.loudness(), oneChannel, 1.0e-5f);
}
