/*
 * Checks the power window's hop size, slot count and dB reading against values computed directly
 * from the samples. The hop is 5 ms of the rate, 240 samples at 48 kHz, and there are 200 slots.
 * The reading is the mean square of the last 199 complete hops, always divided by 199 full hops,
 * with silence at -200 dB. feed slices a signal into blocks of one length, the last one shorter.
 * referenceLevelDb recomputes the reading in double precision, so blocks of any length can be
 * checked.
 */
#include <gtest/gtest.h>

#include "helpers/TestSignals.h"
#include "metering/PowerWindow.h"

#include <cmath>

using metering::PowerWindow;

namespace
{
void feed (PowerWindow& window, const TestSignals::Channels& signal, int blockLength)
{
    const int total = (int) signal[0].size();
    for (int start = 0; start < total; start += blockLength)
        window.accumulate (TestSignals::slice (signal, start, std::min (blockLength, total - start)));
}

/** Mean square of the last 199 complete hops of the whole signal, in dB: the window's definition,
    computed directly from the samples in double precision. */
double referenceLevelDb (const std::vector<float>& signal, int samplesSoFar, int hopSize)
{
    // Only complete hops count: with a 220-sample hop, 1000 samples make 4 hops (880 samples) and
    // the last 120 wait.
    const int completeHops = samplesSoFar / hopSize;
    double sum = 0.0;
    // The sum starts 199 hops back, or at sample 0 before the window has filled.
    for (int i = std::max (0, completeHops - 199) * hopSize; i < completeHops * hopSize; ++i)
        sum += (double) signal[(size_t) i] * signal[(size_t) i];
    // Dividing by a full 199 hops makes a partly filled window read low; the 1e-21 and -200 bounds
    // keep silence finite.
    return std::max (-200.0, 10.0 * std::log10 (std::max (sum / (199.0 * hopSize), 1.0e-21)));
}
} // namespace

TEST (PowerWindow, HopIsFiveMillisecondsOfTheWholeNumberRate)
{
    const struct
    {
        double rate;
        int hop;
    } cases[] = { { 44100.0, 220 }, { 48000.0, 240 }, { 96000.0, 480 }, { 22050.0, 110 }, { 100.0, 1 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.rate);
        PowerWindow window;
        window.prepare (1, c.rate);
        EXPECT_EQ (window.getHopSize(), c.hop);
        EXPECT_EQ (window.getNumSlots(), 200);
    }
}

TEST (PowerWindow, ConstantValuesReadTheirPowerAfterOneSecond)
{
    const struct
    {
        float value;
        float levelDb;
    } cases[] = { { 1.0f, 0.0f }, { 0.5f, -6.0206f }, { -0.25f, -12.0412f }, { 0.0f, -200.0f } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.value);
        PowerWindow window;
        window.prepare (1, 48000.0);
        // 48000 samples are 200 hops, enough to fill the 199 the level averages.
        feed (window, { TestSignals::constant (c.value, 48000) }, 512);
        EXPECT_NEAR (window.channelLevelDb (0), c.levelDb, 1.0e-3f);
    }
}

TEST (PowerWindow, AResetOrABlockAsLongAsTheWholeRingLeavesNoStaleReading)
{
    PowerWindow window;
    window.prepare (1, 48000.0);
    feed (window, { TestSignals::constant (1.0f, 48000) }, 512);
    window.reset();
    EXPECT_EQ (window.channelLevelDb (0), -200.0f);

    // Half a second of full scale, then one block of exactly 200 hops: the ring goes round once
    // and its write position ends where it was, holding nothing but the block.
    feed (window, { TestSignals::constant (1.0f, 24000) }, 512);
    feed (window, { TestSignals::constant (0.5f, 48000) }, 48000);
    EXPECT_NEAR (window.channelLevelDb (0), -6.0206f, 1.0e-3f);
}

TEST (PowerWindow, LevelRisesOverTheFirstSecond)
{
    // Half a second holds 100 complete hops of the 199 the window divides by.
    PowerWindow window;
    window.prepare (1, 48000.0);
    // Blocks of 100 do not divide the 240-sample hop, so hops complete in the middle of blocks.
    feed (window, { TestSignals::constant (1.0f, 24000) }, 100);
    // 100 full-scale hops over 199 give 10 log10 (100/199), about -2.99 dB.
    EXPECT_NEAR (window.channelLevelDb (0), 10.0 * std::log10 (100.0 / 199.0), 1.0e-3);
}

TEST (PowerWindow, MatchesTheDirectMeanSquareOfASweepAndNoise)
{
    const double rate = 44100.0;
    const int total = 3 * 44100;
    const TestSignals::Channels signal { TestSignals::sweep (20.0, 20000.0, 0.8, rate, total), TestSignals::noise (0.1, total, 3) };

    PowerWindow window;
    window.prepare (2, rate);
    double worst = 0.0;
    // The lengths cycle so blocks start and end at many phases of the 220-sample hop, and the
    // reading is checked after every block.
    const int lengths[] = { 333, 1, 4096, 219 };
    for (int start = 0, k = 0; start < total; ++k)
    {
        const int n = std::min (lengths[k % 4], total - start);
        window.accumulate (TestSignals::slice (signal, start, n));
        start += n;
        for (int c = 0; c < 2; ++c)
            worst = std::max (worst, std::abs (window.channelLevelDb (c) - referenceLevelDb (signal[(size_t) c], start, 220)));
    }
    EXPECT_LT (worst, 1.0e-3);
}

TEST (PowerWindow, ReadsTheFloorWhenUnpreparedOrForAChannelItDoesNotHave)
{
    PowerWindow window;
    // An unprepared window accepts a block and still reads the floor.
    window.accumulate (juce::AudioBuffer<float> (1, 64));
    EXPECT_EQ (window.channelLevelDb (0), -200.0f);

    window.prepare (2, 48000.0);
    // Three channels into a two-channel window: the extra one is ignored, and channels 2 and -1
    // read the floor.
    feed (window, { TestSignals::constant (1.0f, 48000), TestSignals::constant (1.0f, 48000), TestSignals::constant (1.0f, 48000) }, 512);
    EXPECT_NEAR (window.channelLevelDb (1), 0.0f, 1.0e-3f);
    EXPECT_EQ (window.channelLevelDb (2), -200.0f);
    EXPECT_EQ (window.channelLevelDb (-1), -200.0f);
}
