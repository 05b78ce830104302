/*
 * Checks the dynamics engine against numbers worked out by hand and against EngineModel, a
 * per-sample model of its compressor, expander, saturator and make-up chain. The tests cover the
 * knee, the one-time operating-point shift, silence, steady-state reduction, oversampling factor
 * and latency, published reductions, the slow leveller, channel handling, block splitting,
 * allocation-free processing and reset. Most tests prepare through prepareAtOperatingPoint, which
 * calls prepare, then applyOperatingPoint, then setTimeCoefficient, and feed audio through run.
 * run slices the signal into blocks and hands each processed block to a callback. The callback
 * receives the running sample count, so it can find where that block started.
 */
#include <gtest/gtest.h>

#include "dsp/DynamicsEngine.h"
#include "helpers/AllocationCounter.h"
#include "helpers/TestSignals.h"

#include <cmath>
#include <complex>

using dsp::DynamicsEngine;

namespace
{
/** Release coefficient of the default `time` (62 ms). */
float releaseCoefficient (double sampleRate)
{
    // One-pole coefficient for a 62 ms time constant; at 48 kHz, 0.062 x 48000 = 2976 samples,
    // giving about 3.36e-4.
    return (float) (1.0 - std::exp (-1.0 / (0.062 * sampleRate)));
}

// Gives every test the same start: prepared, shifted to the operating point, and with the default
// release time.
void prepareAtOperatingPoint (DynamicsEngine& engine, double sampleRate, int blockSize, int channels)
{
    engine.prepare ({ sampleRate, (juce::uint32) blockSize, (juce::uint32) channels });
    engine.applyOperatingPoint();
    engine.setTimeCoefficient (releaseCoefficient (sampleRate));
}

/** Runs the whole signal through in blocks; calls after (block, samplesSoFar) after each block. */
template <typename After>
void run (DynamicsEngine& engine, const TestSignals::Channels& signal, int blockSize, After&& after)
{
    // The length comes from channel 0, so every channel of the signal is taken to be as long as
    // the first.
    const int total = (int) signal[0].size();
    for (int start = 0; start < total; start += blockSize)
    {
        // The last block may be short: 48000 samples in blocks of 512 end with 93 full blocks and
        // one of 384.
        auto block = TestSignals::slice (signal, start, std::min (blockSize, total - start));
        engine.process (block);
        // Passes the end position rather than the start; callbacks recover the start as samples
        // minus the block length.
        after (block, start + block.getNumSamples());
    }
}

void run (DynamicsEngine& engine, const TestSignals::Channels& signal, int blockSize)
{
    // Same loop with a callback that does nothing, for tests that only care about the final state.
    run (engine, signal, blockSize, [] (const juce::AudioBuffer<float>&, int) {});
}

/** The engine's per-sample recursions written out plainly from their definition, at the fixed
    operating point right after the first settings step of a fresh engine. The compressor state is
    valid at any rate; the output only where the saturator runs at the base rate (no oversampling).
    The gain stages are the real loudness meters, tested on their own. */
class EngineModel
{
public:
    EngineModel (double sampleRate, int blockSize, int channels, float release)
        : fs (sampleRate), numChannels (channels), releaseCoefficient (release)
    {
        // Each coefficient is 1 - exp(-1 / (T fs)): attack 47.5 ms, floor smoothing 4 s (0.25 / fs
        // is 1 / (4 fs)), expander release 1 ms, saturator attack 10 ms, saturator smoothing 50
        // ms.
        attack = 1.0 - std::exp (-1.0 / (0.0475 * fs));
        floorSmoothing = 1.0 - std::exp (-0.25 / fs);
        expanderRelease = 1.0 - std::exp (-1.0 / (0.001 * fs));
        saturatorAttack = 1.0 - std::exp (-1.0 / (0.01 * fs));
        saturatorSmoothing = 1.0 - std::exp (-1.0 / (0.05 * fs));

        // First-order Thiran all-pass for the detector delay, with its fraction in [0.618, 1.618).
        const double delay = 0.0025 * fs;
        // At 44.1 kHz the delay is 110.25 samples: whole 110, fraction 0.25, which is below 0.618,
        // so it becomes 109 whole and 1.25 fractional.
        delayWhole = (int) std::floor (delay);
        double fraction = delay - delayWhole;
        if (fraction < 0.618)
        {
            fraction += 1.0;
            --delayWhole;
        }
        // For a fraction of 1.25 this is -0.25 / 2.25 = -0.111. For a whole-number delay (48 or
        // 192 kHz) the fraction becomes 1.0 and the coefficient 0, so the output is plainly the
        // peak from exactly 0.0025 fs samples back.
        allPass = (1.0 - fraction) / (1.0 + fraction);

        for (int c = 0; c < channels; ++c)
        {
            Channel state;
            // The starting floors of -75 dB (channel 1: -95 dB) less the 10.5 dB operating-point
            // shift give -85.5 and -105.5, the values the first-operating-point test expects. Only
            // index 1 gets the lower value.
            state.floor = state.smoothedFloor = (c == 1 ? -95.0 : -75.0) - 10.5;
            // Two more entries than the whole delay, so indices delayWhole and delayWhole + 1 both
            // exist; filled with the -200 dB peak floor.
            state.peakHistory.assign ((size_t) delayWhole + 2, -200.0);
            state.allPassOutput = -200.0;
            state.fastDecayAbove = c == 1 ? -10.0 : 10.0;
            // The unshifted starting floor, which the falling floor never goes below.
            state.floorLimit = c == 1 ? -95.0 : -75.0;
            channelStates.push_back (state);
        }

        // The 15 and 0.2 match the 15 dB ceiling and 0.2 dB per second rise the steady-sine test
        // checks for the compressor make-up. The leveller's 0.0125 is the per-second rate its own
        // test checks.
        compressorMakeup.prepare (channels, blockSize, fs, 4.0f, 15.0f, 0.0f, 0.2f);
        // Sets the compressor make-up to 0.25 dB, as the engine holds right after its first shift:
        // (0 x 1.5 + 0.2625) x 0.952381 = 0.25.
        compressorMakeup.scaleGainsDb (0.0f, 0.25f);
        saturatorMakeup.prepare (channels, blockSize, fs, 8.0f, 10.0f, -10.0f, 0.2f);
        outputLeveller.prepare (channels, blockSize, fs, 4.0f, 5.0f, -5.0f, 0.0125f);
    }

    void process (juce::AudioBuffer<float>& w)
    {
        const int n = w.getNumSamples();
        // The leveller's reference is the dry input of the whole chain, and the compressor make-up
        // is matched to that same reference rather than to its own input.
        outputLeveller.measureReference (w);
        compressorMakeup.copyReferenceLevelsFrom (outputLeveller);

        juce::AudioBuffer<float> compressed (w);
        for (int c = 0; c < numChannels; ++c)
            for (int i = 0; i < n; ++i)
                compressed.setSample (c, i, (float) (compressed.getSample (c, i) * std::pow (10.0, -compressorStep (c, w.getSample (c, i)) / 20.0)));

        compressorMakeup.applyGain (compressed);
        compressorMakeup.measureOutput (compressed);
        // The gain is applied before it is updated, so each block is made up with the gain derived
        // from the blocks before it.
        compressorMakeup.updateGain (n);
        for (int c = 0; c < numChannels; ++c)
            for (int i = 0; i < n; ++i)
                w.setSample (c, i, w.getSample (c, i) + 0.33f * (compressed.getSample (c, i) - w.getSample (c, i)));

        juce::AudioBuffer<float> saturated (w);
        // The saturator make-up is referenced to the signal after the compressor mix, not to the
        // dry input.
        saturatorMakeup.measureReference (saturated);
        for (int c = 0; c < numChannels; ++c)
            for (int i = 0; i < n; ++i)
                saturated.setSample (c, i, (float) saturatorStep (c, saturated.getSample (c, i)));
        saturatorMakeup.applyGain (saturated);
        saturatorMakeup.measureOutput (saturated);
        saturatorMakeup.updateGain (n);
        for (int c = 0; c < numChannels; ++c)
            for (int i = 0; i < n; ++i)
                w.setSample (c, i, w.getSample (c, i) * 0.76f + saturated.getSample (c, i) * 0.24f);

        outputLeveller.applyGain (w);
        outputLeveller.measureOutput (w);
        outputLeveller.updateGain (n);
    }

    struct Channel
    {
        // Levels in dB; the peak starts at its -200 dB floor, and hold and smooth start at -25 dB.
        double peak = -200, floor = 0, smoothedFloor = 0, expander = 0, reduction = 0;
        double envelope = -200, hold = -25, smooth = -25;
        double fastDecayAbove = 0, floorLimit = 0;
        std::vector<double> peakHistory; // newest first
        double allPassOutput = 0;
    };
    const Channel& channel (int c) const { return channelStates[(size_t) c]; }

private:
    // Zero below -2 dB over, a quadratic meeting the ratio slope at +2 dB, then linear. At 0 dB
    // over: 5/7 x 4 / 8 = 0.357 dB; at +2: 5/7 x 16 / 8 = 2 x 5/7, the same as the line there.
    static double knee (double over)
    {
        const double slope = 1.0 - 1.0 / 3.5;
        if (over < -2.0)
            return 0.0;
        if (over <= 2.0)
            return slope * (over + 2.0) * (over + 2.0) / 8.0;
        return slope * over;
    }

    /** Advances channel c by one sample of input x; returns the attenuation in dB. */
    double compressorStep (int c, float sample)
    {
        auto& s = channelStates[(size_t) c];
        // The 1e-21 floor keeps log10 finite on silence; a zero sample reads as -420 dB.
        const double x = 20.0 * std::log10 (std::max ((double) std::abs (sample), 1.0e-21));
        const double threshold = 18.0, slope = 1.0 - 1.0 / 3.5, maxReduction = slope * threshold;

        // The peak jumps to any level at or above it, otherwise falls 0.01 dB a sample, never
        // below -200 dB.
        s.peak = std::max (x >= s.peak ? x : s.peak - 0.01, -200.0);
        // The floor is dragged up to 18 dB below the peak. Otherwise it falls by 10 / fs dB a
        // sample (10 dB per second) while above fastDecayAbove, or 2 dB per second below it, down
        // to floorLimit.
        if (s.peak - threshold >= s.floor)
            s.floor = s.peak - threshold;
        else
            s.floor = std::max (s.floor - (s.floor > s.fastDecayAbove ? 5.0 : 1.0) * 2.0 / fs, s.floorLimit);
        s.smoothedFloor += (s.floor - s.smoothedFloor) * floorSmoothing;

        // Expands only when the level is more than 29.5 dB (47.5 - 18) below the smoothed floor.
        // The expander then climbs towards 1.5 dB at the attack rate, and otherwise decays with
        // the 1 ms release.
        if (s.smoothedFloor + threshold - 47.5 > x)
            s.expander += (1.5 - s.expander) * attack;
        else
            s.expander -= s.expander * expanderRelease;

        // Drops the oldest peak and puts the newest at index 0, so index k is the peak from k
        // samples ago.
        s.peakHistory.pop_back();
        s.peakHistory.insert (s.peakHistory.begin(), s.peak);
        // First-order all-pass: with a zero coefficient this is just the peak from delayWhole + 1
        // samples back.
        s.allPassOutput = s.peakHistory[(size_t) delayWhole + 1] + allPass * (s.peakHistory[(size_t) delayWhole] - s.allPassOutput);

        // The smoothed floor acts as the threshold the delayed peak is measured against.
        const double over = s.allPassOutput - s.smoothedFloor;
        // Each later stage sees the level less 30 % of the earlier reductions and a fixed offset.
        // At 10 dB over: 7.143, then knee(0.657) = 0.630, then knee(-4.93) = 0, a total of 7.773
        // dB.
        const double gr1 = knee (over), gr2 = knee (over - 0.3 * gr1 - 7.2), gr3 = knee (over - 0.3 * (gr1 + gr2) - 12.6);
        const double gr = gr1 + gr2 + gr3;
        // Rising reduction uses the attack coefficient; equal or falling reduction uses the
        // release.
        s.reduction += (gr - s.reduction) * (gr <= s.reduction ? releaseCoefficient : attack);
        if (s.reduction > maxReduction)
        {
            // Bleeds 5 % of the excess a sample at 44.1 kHz, scaled by 44100 / fs so the rate per
            // second is the same at any sample rate. A reduction of 13.857 dB at 44.1 kHz loses
            // 0.05 dB this sample.
            const double excess = (s.reduction - maxReduction) * 0.05 * 44100.0 / fs;
            // Raising the floor by excess / slope lowers the first stage's demand by about the
            // excess, so the stages stop asking past the maximum.
            s.smoothedFloor += excess / slope;
            s.reduction = std::max (s.reduction - excess, 0.0);
        }
        // The gain applied is compression plus expansion, both in dB of attenuation.
        return s.reduction + s.expander;
    }

    double saturatorStep (int c, float sample)
    {
        auto& s = channelStates[(size_t) c];
        const double level = 20.0 * std::log10 (std::max ((double) std::abs (sample), 1.0e-21));
        // The envelope only ever rises here; below it, it holds its value.
        if (level >= s.envelope)
            s.envelope += (level - s.envelope) * saturatorAttack;
        s.envelope = std::max (s.envelope, -200.0);
        if (s.envelope >= s.hold)
        {
            // When the hold is pushed up, smooth rises by the same amount, so the drive follows a
            // louder passage at once.
            s.smooth += s.envelope - s.hold;
            s.hold = s.envelope;
        }
        else if (saturatorMakeup.getGainDb (c) < 1.0f)
        {
            // The hold falls 0.4 dB per second, and only while the saturator make-up is below 1
            // dB.
            s.hold -= 0.4 / fs;
        }
        s.hold = std::max (s.hold, -60.0);
        // Smooth rises towards the hold over about 50 ms but drops to it immediately.
        s.smooth = s.hold > s.smooth ? s.smooth + (s.hold - s.smooth) * saturatorSmoothing : s.hold;

        // Scales the input so a smoothed level of -37.2 dB maps to full scale, e.g. smooth at -25
        // dB gives 10^(-12.2 / 20) = 0.2455.
        const double drive = std::pow (10.0, (-37.2 - s.smooth) / 20.0);
        const double x = drive * sample, x2 = x * x;
        // A rational approximation of tanh, divided back by the drive, so small signals pass at
        // nearly unity gain.
        return x * (135135 + x2 * (17325 + x2 * (378 + x2))) / (135135 + x2 * (62370 + x2 * (3150 + 28 * x2))) / drive;
    }

    double fs;
    int numChannels;
    double releaseCoefficient, attack, floorSmoothing, expanderRelease, saturatorAttack, saturatorSmoothing, allPass;
    int delayWhole;
    std::vector<Channel> channelStates;
    metering::LoudnessMeter compressorMakeup, saturatorMakeup, outputLeveller;
};

/** A programme-like test signal: a 220 Hz tone with a slow level swing and a little noise, so that
    the peak follower, floor, expander and both make-up stages all move. */
TestSignals::Channels swingingTone (double sampleRate, int numSamples)
{
    // Channel c is a tone at 220 x (c + 1) Hz, so 220 Hz left and 440 Hz right. Its amplitude 0.5
    // x (0.02 + swing squared) moves between 0.01 and 0.51 at 0.7 Hz, plus noise with a seed of 40
    // + c.
    TestSignals::Channels channels;
    for (int c = 0; c < 2; ++c)
    {
        auto tone = TestSignals::sine (220.0 * (c + 1), 0.5, sampleRate, numSamples);
        const auto hiss = TestSignals::noise (0.01, numSamples, 40 + c);
        for (int i = 0; i < numSamples; ++i)
        {
            const double swing = 0.5 + 0.5 * std::sin (TestSignals::twoPi * 0.7 * i / sampleRate);
            tone[(size_t) i] = (float) (tone[(size_t) i] * (0.02 + swing * swing)) + hiss[(size_t) i];
        }
        channels.push_back (std::move (tone));
    }
    return channels;
}
} // namespace

TEST (DynamicsEngine, SoftKneeJoinsZeroAndTheRatioSlope)
{
    DynamicsEngine engine;
    engine.prepare ({ 48000.0, 512, 2 });
    // Before the shift the ratio is 4, slope 0.75, so 2 dB over the knee's top gives 1.5 dB.
    EXPECT_NEAR (engine.kneeReductionDb (2.0f), 1.5f, 1.0e-6f); // ratio 4 until the operating point

    engine.applyOperatingPoint();
    const float slope = 1.0f - 1.0f / 3.5f;
    const struct
    {
        float overDb, reductionDb;
    } cases[] = { { -10.0f, 0.0f }, { -2.0f, 0.0f }, { 0.0f, 0.5f * slope }, { 2.0f, 2.0f * slope }, { 10.0f, 10.0f * slope } };
    for (const auto& c : cases)
        EXPECT_NEAR (engine.kneeReductionDb (c.overDb), c.reductionDb, 1.0e-6f) << c.overDb;

    // These two checks probe just inside each knee edge, so a jump at either join would fail them.
    EXPECT_NEAR (engine.kneeReductionDb (-1.999f), 0.0f, 1.0e-5f);
    EXPECT_NEAR (engine.kneeReductionDb (1.999f), engine.kneeReductionDb (2.001f), 2.0e-3f);
    // The maximum is 5/7 x 18 dB.
    EXPECT_NEAR (engine.getMaxReductionDb(), 12.857f, 1.0e-3f);
}

TEST (DynamicsEngine, FirstOperatingPointShiftsAFreshStateOnce)
{
    DynamicsEngine engine;
    engine.prepare ({ 48000.0, 512, 2 });
    engine.applyOperatingPoint();

    EXPECT_FLOAT_EQ (engine.getChannelState (0).floorLevelDb, -85.5f);
    EXPECT_FLOAT_EQ (engine.getChannelState (0).smoothedFloorDb, -85.5f);
    EXPECT_FLOAT_EQ (engine.getChannelState (1).floorLevelDb, -105.5f);
    EXPECT_FLOAT_EQ (engine.getChannelState (1).smoothedFloorDb, -105.5f);
    EXPECT_NEAR (engine.getCompressorMakeup().getGainDb (0), 0.25f, 1.0e-6f);
    EXPECT_NEAR (engine.getCompressorMakeup().getGainDb (1), 0.25f, 1.0e-6f);

    // A later preparation starts from the plain initial state, and later runs leave it there.
    engine.prepare ({ 48000.0, 256, 2 });
    engine.applyOperatingPoint();
    EXPECT_FLOAT_EQ (engine.getChannelState (0).floorLevelDb, -75.0f);
    EXPECT_FLOAT_EQ (engine.getChannelState (1).smoothedFloorDb, -95.0f);
    EXPECT_EQ (engine.getCompressorMakeup().getGainDb (0), 0.0f);
}

TEST (DynamicsEngine, FirstOperatingPointScalesRunningStateAndLaterRunsChangeNothing)
{
    // Run the construction settings for a while so that every shifted value is non-zero.
    DynamicsEngine engine;
    engine.prepare ({ 48000.0, 480, 2 });
    engine.setTimeCoefficient (releaseCoefficient (48000.0));
    // Three seconds at the construction settings, with no operating point, so the states the shift
    // scales are non-zero.
    run (engine, swingingTone (48000.0, 3 * 48000), 480);

    struct Snapshot
    {
        DynamicsEngine::ChannelState state;
        float compressorGainDb, saturatorGainDb;
    };
    auto snapshot = [&] (int c) {
        return Snapshot { engine.getChannelState (c), engine.getCompressorMakeup().getGainDb (c), engine.getSaturatorMakeup().getGainDb (c) };
    };
    const Snapshot before[] = { snapshot (0), snapshot (1) };
    // Guards so the ratios below are not taken against zero.
    ASSERT_GT (before[0].state.reductionDb, 0.1f);
    ASSERT_GT (before[0].compressorGainDb, 0.01f);
    ASSERT_NE (before[0].saturatorGainDb, 0.0f);

    // d = 10.5 dB, hmin = 1.5, g = (1 - 1/3.5) / (1 - 1/4) = 0.952381, drive factor (41 - 37.2) / (41 - 35) = 0.633333.
    engine.applyOperatingPoint();
    for (int c = 0; c < 2; ++c)
    {
        SCOPED_TRACE (c);
        const auto after = snapshot (c);
        EXPECT_NEAR (after.state.floorLevelDb, before[c].state.floorLevelDb - 10.5f, 1.0e-4f);
        EXPECT_NEAR (after.state.smoothedFloorDb, before[c].state.smoothedFloorDb - 10.5f, 1.0e-4f);
        EXPECT_NEAR (after.state.reductionDb, before[c].state.reductionDb * 1.5f * 0.952381f, 1.0e-5f);
        // A make-up of g dB becomes (1.5 g + 0.2625) x 0.952381.
        EXPECT_NEAR (after.compressorGainDb, (before[c].compressorGainDb * 1.5f + 0.2625f) * 0.952381f, 1.0e-5f);
        EXPECT_NEAR (after.saturatorGainDb / before[c].saturatorGainDb, 0.633333f, 1.0e-5f);
        // The shift leaves the peak follower alone.
        EXPECT_EQ (after.state.peakLevelDb, before[c].state.peakLevelDb);
    }

    const Snapshot first[] = { snapshot (0), snapshot (1) };
    // Repeated calls must leave every value bit for bit the same.
    engine.applyOperatingPoint();
    engine.applyOperatingPoint();
    for (int c = 0; c < 2; ++c)
    {
        const auto again = snapshot (c);
        EXPECT_EQ (again.state.floorLevelDb, first[c].state.floorLevelDb);
        EXPECT_EQ (again.state.smoothedFloorDb, first[c].state.smoothedFloorDb);
        EXPECT_EQ (again.state.reductionDb, first[c].state.reductionDb);
        EXPECT_EQ (again.compressorGainDb, first[c].compressorGainDb);
        EXPECT_EQ (again.saturatorGainDb, first[c].saturatorGainDb);
    }
}

TEST (DynamicsEngine, SilenceGivesNoReductionAndAtMostTheExpanderRange)
{
    DynamicsEngine engine;
    prepareAtOperatingPoint (engine, 48000.0, 512, 2);
    const auto silence = TestSignals::constant (0.0f, 2 * 48000);

    float largestExpansion = 0.0f;
    run (engine, { silence, silence }, 512, [&] (const juce::AudioBuffer<float>& block, int) {
        for (int c = 0; c < 2; ++c)
        {
            const auto state = engine.getChannelState (c);
            // A -420 dB level is clamped to the -200 dB peak, which never comes within 18 dB of
            // the floor, so nothing is compressed.
            ASSERT_EQ (state.reductionDb, 0.0f);
            ASSERT_EQ (state.peakLevelDb, -200.0f);
            ASSERT_EQ (engine.getPublishedReductionDb (c), 0.0f);
            ASSERT_LE (state.expanderGainDb, 1.5f);
            largestExpansion = std::max (largestExpansion, state.expanderGainDb);
            ASSERT_EQ (block.getMagnitude (c, 0, block.getNumSamples()), 0.0f);
        }
    });
    // Silence sits far below the floor less 29.5 dB, so the expander climbs all the way to its 1.5
    // dB range.
    EXPECT_NEAR (largestExpansion, 1.5f, 1.0e-3f);
}

TEST (DynamicsEngine, SteadySineSettlesAtTheMaximumReductionAndIsMadeUpSlowly)
{
    const double rate = 44100.0;
    DynamicsEngine engine;
    prepareAtOperatingPoint (engine, rate, 441, 2);
    const TestSignals::Channels tone { TestSignals::sine (1000.0, 0.5, rate, 12 * 44100), TestSignals::sine (300.0, 0.1, rate, 12 * 44100) };

    float previousMakeupDb = engine.getCompressorMakeup().getGainDb (0);
    run (engine, tone, 441, [&] (const juce::AudioBuffer<float>&, int samples) {
        const float makeupDb = engine.getCompressorMakeup().getGainDb (0);
        // 0.2 dB per second, up to the 12 % by which the rational tanh exceeds 1 at errors of some 15 dB.
        ASSERT_LE (makeupDb - previousMakeupDb, 0.2f * 441.0f / 44100.0f * 1.12f);
        previousMakeupDb = makeupDb;
        // The first two seconds are left for the reduction to settle.
        if (samples > 2 * 44100)
            for (int c = 0; c < 2; ++c)
            {
                // The excess above 12.857 dB is bled off a share per sample, so a little remains.
                ASSERT_LE (engine.getChannelState (c).reductionDb, 12.857f + 0.01f);
                ASSERT_GT (engine.getChannelState (c).reductionDb, 12.0f);
            }
    });
    // After 12 s the make-up has risen well, yet stays within its 15 dB ceiling.
    EXPECT_GT (engine.getCompressorMakeup().getGainDb (0), 2.0f);
    EXPECT_LE (engine.getCompressorMakeup().getGainDb (0), 15.0f);
}

TEST (DynamicsEngine, CompressorStateFollowsItsRecursion)
{
    // 44.1 kHz puts the detector delay on a fraction (110.25 samples); 192 kHz on a whole number.
    for (double rate : { 44100.0, 192000.0 })
    {
        SCOPED_TRACE (rate);
        const int blockSize = 500;
        DynamicsEngine engine;
        prepareAtOperatingPoint (engine, rate, blockSize, 2);
        // The model starts from the same shifted state and release as the engine.
        EngineModel model (rate, blockSize, 2, releaseCoefficient (rate));

        const auto signal = swingingTone (rate, (int) (4 * rate));
        double worst = 0.0;
        run (engine, signal, blockSize, [&] (const juce::AudioBuffer<float>& processed, int samples) {
            // Rebuilds the same unprocessed block the engine just saw, from the running count.
            auto block = TestSignals::slice (signal, samples - processed.getNumSamples(), processed.getNumSamples());
            model.process (block);
            for (int c = 0; c < 2; ++c)
            {
                const auto state = engine.getChannelState (c);
                const auto& expected = model.channel (c);
                for (auto difference : { state.peakLevelDb - expected.peak, state.floorLevelDb - expected.floor,
                                         state.smoothedFloorDb - expected.smoothedFloor, state.expanderGainDb - expected.expander,
                                         state.reductionDb - expected.reduction })
                    worst = std::max (worst, std::abs ((double) difference));
            }
        });
        // The five compressor states, in dB, must agree within 0.002 dB at both rates.
        EXPECT_LT (worst, 2.0e-3);
    }
}

TEST (DynamicsEngine, OutputFollowsTheRecursionsWhereThereIsNoOversampling)
{
    // 192 kHz has an oversampling factor of 1, the only case where the model's saturator matches
    // the engine's output.
    const double rate = 192000.0;
    const int blockSize = 960;
    DynamicsEngine engine;
    prepareAtOperatingPoint (engine, rate, blockSize, 2);
    EngineModel model (rate, blockSize, 2, releaseCoefficient (rate));

    const auto signal = swingingTone (rate, 3 * 192000);
    double worst = 0.0;
    run (engine, signal, blockSize, [&] (const juce::AudioBuffer<float>& processed, int samples) {
        auto expected = TestSignals::slice (signal, samples - processed.getNumSamples(), processed.getNumSamples());
        model.process (expected);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < processed.getNumSamples(); ++i)
                worst = std::max (worst, (double) std::abs (processed.getSample (c, i) - expected.getSample (c, i)));
    });
    // Sample values, not dB, within 1e-4.
    EXPECT_LT (worst, 1.0e-4);
}

TEST (DynamicsEngine, OversamplingFollowsTheRateAndSetsTheLatency)
{
    const struct
    {
        double rate;
        int factor;
    } cases[] = { { 44100.0, 4 }, { 48000.0, 4 }, { 79999.0, 4 }, { 80000.0, 2 }, { 96000.0, 2 }, { 159999.0, 2 }, { 160000.0, 1 }, { 192000.0, 1 } };

    // The same stages built here directly: steep first stage, gentler later ones.
    auto referenceLatency = [] (int factor) {
        using Oversampling = juce::dsp::Oversampling<float>;
        // Two channels, as the engine is prepared with.
        Oversampling reference (2);
        reference.clearOversamplingStages();
        if (factor >= 2)
            reference.addOversamplingStage (Oversampling::filterHalfBandFIREquiripple, 0.05f, -90.0f, 0.06f, -75.0f);
        if (factor >= 4)
            reference.addOversamplingStage (Oversampling::filterHalfBandFIREquiripple, 0.1f, -80.0f, 0.12f, -65.0f);
        // With no stage there is no latency at all.
        return factor > 1 ? reference.getLatencyInSamples() : 0.0f;
    };

    // One engine through every rate: the stages are rebuilt whenever the factor changes.
    DynamicsEngine engine;
    // Unprepared, no latency is reported.
    EXPECT_EQ (engine.getLatencySamples(), 0.0f);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.rate);
        prepareAtOperatingPoint (engine, c.rate, 256, 2);
        EXPECT_EQ (engine.getOversamplingFactor(), c.factor);
        EXPECT_EQ (engine.getLatencySamples(), referenceLatency (c.factor));
        if (c.factor > 1)
        {
            EXPECT_GT (engine.getLatencySamples(), 1.0f);
        }

        // Output must not be silent right after the stages are rebuilt.
        auto block = TestSignals::slice ({ TestSignals::noise (0.5, 256, 1), TestSignals::noise (0.5, 256, 2) }, 0, 256);
        engine.process (block);
        EXPECT_GT (block.getMagnitude (0, 0, 256), 0.0f);
    }
}

TEST (DynamicsEngine, WholeOutputIsDelayedByTheReportedLatency)
{
    // At a low level the saturator is nearly linear, so the output is the input scaled and delayed
    // by the oversampling; a dry share left undelayed would bend the phase of a tone.
    for (double rate : { 48000.0, 96000.0, 192000.0 })
    {
        SCOPED_TRACE (rate);
        DynamicsEngine engine;
        prepareAtOperatingPoint (engine, rate, 512, 1);

        const double toneHz = 150.0; // long enough a period that the phase does not wrap
        // Only the second half is measured, so settling and filter start-up are left out.
        const int total = (int) rate * 2;
        const auto tone = TestSignals::sine (toneHz, 0.3, rate, total);
        std::complex<double> input, output;
        run (engine, { tone }, 512, [&] (const juce::AudioBuffer<float>& processed, int samples) {
            const int start = samples - processed.getNumSamples();
            if (start < total / 2)
                return;
            for (int i = 0; i < processed.getNumSamples(); ++i)
            {
                // Correlates both signals with a unit phasor at the tone frequency, giving each
                // one's phase at 150 Hz.
                const auto phasor = std::polar (1.0, -TestSignals::twoPi * toneHz * (start + i) / rate);
                input += (double) tone[(size_t) (start + i)] * phasor;
                output += (double) processed.getSample (0, i) * phasor;
            }
        });

        // The phase lag divided by the angular step per sample gives the delay. At 48 kHz the step
        // is 0.0196 rad, so up to about 160 samples can be told apart without wrap.
        const double delaySamples = -std::arg (output / input) / (TestSignals::twoPi * toneHz / rate);
        EXPECT_NEAR (delaySamples, engine.getLatencySamples(), 0.05);
        // Latency is reported exactly at the rates that oversample.
        EXPECT_EQ (engine.getLatencySamples() > 0.0f, rate < 160000.0);
    }
}

TEST (DynamicsEngine, PublishesTheReductionOfTheFirstTwoChannels)
{
    DynamicsEngine engine;
    // Before any preparation nothing is published.
    EXPECT_EQ (engine.getPublishedReductionDb (0), 0.0f);
    prepareAtOperatingPoint (engine, 48000.0, 512, 2);

    const TestSignals::Channels tone { TestSignals::sine (500.0, 0.5, 48000.0, 48000), TestSignals::sine (800.0, 0.2, 48000.0, 48000) };
    run (engine, tone, 512);
    for (int c = 0; c < 2; ++c)
    {
        EXPECT_GT (engine.getPublishedReductionDb (c), 1.0f);
        // The published value is exactly the channel's reduction.
        EXPECT_EQ (engine.getPublishedReductionDb (c), engine.getChannelState (c).reductionDb);
    }
    // Indices outside the first two channels read as 0, whether too high or negative.
    EXPECT_EQ (engine.getPublishedReductionDb (2), 0.0f);
    EXPECT_EQ (engine.getPublishedReductionDb (-1), 0.0f);

    // A preparation clears the state, and what the editor sees with it.
    engine.prepare ({ 48000.0, 512, 1 });
    EXPECT_EQ (engine.getPublishedReductionDb (0), 0.0f);
    EXPECT_EQ (engine.getPublishedReductionDb (1), 0.0f);
}

TEST (DynamicsEngine, OutputLevellerFollowsSlowly)
{
    // The engine's output starts some 2.5 dB below its input (the compressed share is reduced by
    // the maximum before its make-up catches up). At 0.0125 dB per second the leveller needs 80 s
    // per dB; the rational tanh of its step lets an error of 50 maximum steps (2.5 dB) move it
    // about twice as fast, so ten seconds move it by well under 0.3 dB, always towards the input.
    const double rate = 44100.0;
    DynamicsEngine engine;
    prepareAtOperatingPoint (engine, rate, 441, 2);
    const TestSignals::Channels tone { TestSignals::sine (440.0, 0.3, rate, 10 * 44100), TestSignals::sine (660.0, 0.3, rate, 10 * 44100) };

    // Blocks of 441 samples are 10 ms, so the base step is 0.0125 x 0.01 = 0.000125 dB a block.
    float previousGainDb = 0.0f;
    run (engine, tone, 441, [&] (const juce::AudioBuffer<float>&, int) {
        const auto& leveller = engine.getOutputLeveller();
        const float gainDb = leveller.getGainDb (0);
        const float differenceDb = leveller.getReferenceLevelDb (0) - leveller.getOutputLevelDb (0);
        ASSERT_LT (std::abs (differenceDb), 3.0f);
        // Up to 2.5 times the base step while the error is large.
        ASSERT_LE (std::abs (gainDb - previousGainDb), 0.0125f * 0.01f * 2.5f);
        if (std::abs (differenceDb) < 0.25f)
        {
            // Near agreement the step is the base one, with a 0.1 % margin.
            ASSERT_LE (std::abs (gainDb - previousGainDb), 0.0125f * 0.01f * 1.001f);
        }
        // The gain never moves against the sign of reference minus output.
        ASSERT_GE ((gainDb - previousGainDb) * differenceDb, 0.0f);
        previousGainDb = gainDb;
    });
    EXPECT_GT (previousGainDb, 0.1f);
    EXPECT_LT (previousGainDb, 0.3f);
}

TEST (DynamicsEngine, DoesNothingUnpreparedAndOnlyThePreparedChannels)
{
    DynamicsEngine unprepared;
    auto untouched = TestSignals::slice ({ TestSignals::noise (0.5, 64, 3) }, 0, 64);
    const auto copy = untouched;
    unprepared.process (untouched);
    for (int i = 0; i < 64; ++i)
        ASSERT_EQ (untouched.getSample (0, i), copy.getSample (0, i));

    // A third channel beyond the prepared two is left alone; a single channel is processed.
    DynamicsEngine engine;
    prepareAtOperatingPoint (engine, 48000.0, 256, 2);
    const auto noise = TestSignals::noise (0.5, 1024, 4);
    auto wide = TestSignals::slice ({ noise, noise, noise }, 0, 1024);
    engine.process (wide);
    for (int i = 0; i < 1024; ++i)
        ASSERT_EQ (wide.getSample (2, i), noise[(size_t) i]);
    EXPECT_NE (wide.getSample (0, 500), noise[500]);

    auto narrow = TestSignals::slice ({ noise }, 0, 1024);
    engine.process (narrow);
    // A mono block on a stereo-prepared engine is still processed.
    EXPECT_NE (narrow.getSample (0, 500), noise[500]);
}

TEST (DynamicsEngine, LongBlocksAreProcessedInPiecesOfThePreparedSize)
{
    // The chain splits long host blocks into pieces of the prepared size; the engine does the same
    // by itself, with the same result.
    const auto signal = swingingTone (48000.0, 48000);
    DynamicsEngine whole, pieces;
    prepareAtOperatingPoint (whole, 48000.0, 300, 2);
    prepareAtOperatingPoint (pieces, 48000.0, 300, 2);

    // Runs 53 blocks of 900 (47700 samples); the last 300 samples of the second are not used.
    for (int start = 0; start + 900 <= 48000; start += 900)
    {
        auto block = TestSignals::slice (signal, start, 900);
        whole.process (block);
        for (int part = 0; part < 3; ++part)
        {
            auto piece = TestSignals::slice (signal, start + 300 * part, 300);
            pieces.process (piece);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 300; ++i)
                    ASSERT_EQ (block.getSample (c, 300 * part + i), piece.getSample (c, i)) << start;
        }
    }
}

TEST (DynamicsEngine, NeverAllocatesWhileProcessing)
{
    for (double rate : { 48000.0, 96000.0, 192000.0 })
    {
        SCOPED_TRACE (rate);
        const int prepared = 512;
        DynamicsEngine engine;
        prepareAtOperatingPoint (engine, rate, prepared, 2);

        const auto noise = TestSignals::noise (0.5, 3 * prepared, 9);
        // Lengths from 1 sample to three times the prepared size, so the engine's own splitting is
        // covered too.
        for (int length : { 1, 7, 64, prepared, 3 * prepared })
        {
            SCOPED_TRACE (length);
            auto stereo = TestSignals::slice ({ noise, noise }, 0, length);
            auto mono = TestSignals::slice ({ noise }, 0, length);
            auto wide = TestSignals::slice ({ noise, noise, noise }, 0, length);

            ScopedAllocationCount allocations;
            engine.process (stereo);
            engine.process (mono);
            engine.process (wide);
            // As in the first block of an instance, these calls must also allocate nothing.
            engine.applyOperatingPoint(); // as in the first block of an instance: nothing changes
            engine.setTimeCoefficient (0.01f);
            // Counts every allocation made in this scope, across all five calls.
            EXPECT_EQ (allocations.count(), 0u);
        }
    }
}

TEST (DynamicsEngine, ResetBehavesLikeAFreshEngine)
{
    // After loud material every state (floors, reductions, make-up gains, delay lines,
    // oversampling filters) has moved; reset must bring all of it back, or a healed chain
    // would sound different from a fresh one.
    for (double rate : { 48000.0, 192000.0 })
    {
        SCOPED_TRACE (rate);
        DynamicsEngine used, fresh;
        prepareAtOperatingPoint (used, rate, 256, 2);
        prepareAtOperatingPoint (fresh, rate, 256, 2);

        // Two seconds of loud noise and a tone, so every state has moved before the reset.
        run (used, { TestSignals::noise (0.9, (int) rate * 2, 5), TestSignals::sine (700.0, 0.4, rate, (int) rate * 2) }, 256);
        used.reset();

        const TestSignals::Channels tail { TestSignals::sweep (100.0, 8000.0, 0.3, rate, 20000), TestSignals::noise (0.2, 20000, 6) };
        std::vector<float> fromUsed, fromFresh;
        // Only channel 0 is collected and compared.
        run (used, tail, 256, [&] (const juce::AudioBuffer<float>& block, int) {
            fromUsed.insert (fromUsed.end(), block.getReadPointer (0), block.getReadPointer (0) + block.getNumSamples());
        });
        run (fresh, tail, 256, [&] (const juce::AudioBuffer<float>& block, int) {
            fromFresh.insert (fromFresh.end(), block.getReadPointer (0), block.getReadPointer (0) + block.getNumSamples());
        });
        ASSERT_EQ (fromUsed.size(), fromFresh.size());
        for (size_t n = 0; n < fromUsed.size(); ++n)
            ASSERT_EQ (fromUsed[n], fromFresh[n]) << n;

        ScopedAllocationCount allocations;
        used.reset();
        // Reset must not allocate, even on an engine that has already run.
        EXPECT_EQ (allocations.count(), 0u);
    }
}
