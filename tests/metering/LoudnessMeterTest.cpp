/*
 * Exercises the loudness meter's gain stages by feeding it synthetic blocks and comparing its
 * readouts with values recomputed here. The helpers build constant blocks and fill the one-second
 * level windows through measureReference and measureOutput. They also fill three seconds of the
 * loudness windows through measureInputLoudness and measureOutputLoudness. They recompute the
 * expected step as maxStep times tanh of the scaled error over maxStep. Each test first calls
 * prepare with channels, block size, rate, time constant, upper and lower gain bound and a rate in
 * dB per second. It then measures before calling updateGain or updateMatchGain, since the step
 * comes from the measured levels.
 */
#include <gtest/gtest.h>

#include "helpers/AllocationCounter.h"
#include "helpers/TestSignals.h"
#include "metering/LoudnessMeter.h"

#include <cmath>

using metering::LoudnessMeter;

namespace
{
// At 48 kHz a 480-sample block is 10 ms, so 100 blocks make the one second that fills the level
// windows.
constexpr double rate = 48000.0;
constexpr int blockSize = 480;

// Every sample of every channel holds value; a value of 0 gives a silent reference or output.
juce::AudioBuffer<float> constantBlock (int channels, int length, float value)
{
    juce::AudioBuffer<float> buffer (channels, length);
    for (int c = 0; c < channels; ++c)
        juce::FloatVectorOperations::fill (buffer.getWritePointer (c), value, length);
    return buffer;
}

/** One second of constant reference and output levels, so that both one-second windows are full. */
void measureSteadyLevels (LoudnessMeter& meter, int channels, float referenceValue, float outputValue)
{
    const auto reference = constantBlock (channels, blockSize, referenceValue);
    const auto output = constantBlock (channels, blockSize, outputValue);
    // 100 blocks of 480 samples are 48000 samples, exactly one second at 48 kHz.
    for (int block = 0; block < 100; ++block)
    {
        meter.measureReference (reference);
        meter.measureOutput (output);
    }
}

/** Three seconds of a 1 kHz tone at two amplitudes into the input and output loudness windows. */
void measureSteadyLoudness (LoudnessMeter& meter, int channels, float inputAmplitude, float outputAmplitude)
{
    // 3 * 48000 samples is three seconds; the same mono tone is copied into every channel and fed
    // as 300 slices of 480 samples.
    const auto input = TestSignals::sine (1000.0, inputAmplitude, rate, 3 * 48000);
    const auto output = TestSignals::sine (1000.0, outputAmplitude, rate, 3 * 48000);
    const TestSignals::Channels inputChannels ((size_t) channels, input), outputChannels ((size_t) channels, output);
    for (int start = 0; start < 3 * 48000; start += blockSize)
    {
        meter.measureInputLoudness (TestSignals::slice (inputChannels, start, blockSize));
        meter.measureOutputLoudness (TestSignals::slice (outputChannels, start, blockSize));
    }
}

/** The per-sample smoothing coefficient as the settings define it: in single precision, which
    for time constants of seconds quantises it by up to about 1 %. */
double smoothingCoefficient (double timeConstantSeconds)
{
    // The float casts mirror the single precision: for 4 s the exponent is -1/192000, and 1 - exp
    // of it, about 5.2e-6, is a small difference near 1 that float spacing rounds by up to about 1
    // %.
    return 1.0f - std::exp (-1.0f / ((float) timeConstantSeconds * (float) rate));
}

/** The step the settings ask for, computed here with the true tanh: for errors below a few
    maxSteps the framework's rational approximation matches it to about 1e-5. */
double expectedLimitedStep (double differenceDb, double timeConstantSeconds, double maxRateDbPerSecond, int numSamples)
{
    // k is the share of the error one block takes: 480 samples times about 5.2e-6 is about 0.0025
    // for a 4 s constant.
    const double k = numSamples * smoothingCoefficient (timeConstantSeconds);
    // The most the rate allows per block, e.g. 0.2 dB/s * 480 / 48000 = 0.002 dB.
    const double maxStep = maxRateDbPerSecond * numSamples / rate;
    // Small errors give about differenceDb * k, large ones saturate at maxStep; 1 dB at 4 s and
    // 0.2 dB/s gives 0.002 * tanh (1.25), about 0.0017 dB.
    return maxStep * std::tanh (differenceDb * k / maxStep);
}

/** The framework's rational tanh, x (135135 + 17325 x^2 + 378 x^4 + x^6) / (135135 + 62370 x^2 + 3150 x^4 + 28 x^6). */
double rationalTanh (double x)
{
    // For large x the ratio grows like x / 28 instead of levelling at 1; at x = 20 it gives about
    // 1.1335.
    const double x2 = x * x, x4 = x2 * x2, x6 = x4 * x2;
    return x * (135135 + 17325 * x2 + 378 * x4 + x6) / (135135 + 62370 * x2 + 3150 * x4 + 28 * x6);
}
} // namespace

// Every call on an unprepared meter must leave the buffer as it was and the readouts at their
// defaults.
TEST (LoudnessMeter, DoesNothingUntilPrepared)
{
    LoudnessMeter meter;
    auto buffer = constantBlock (2, 64, 0.5f);
    meter.measureReference (buffer);
    meter.measureOutput (buffer);
    meter.measureInputLoudness (buffer);
    meter.measureOutputLoudness (buffer);
    meter.applyGain (buffer);
    meter.scaleGainsDb (2.0f, 3.0f);
    meter.updateGain (64);
    meter.updateMatchGain (64);

    EXPECT_FALSE (meter.isPrepared());
    // applyGain ran after nothing could set a gain, so the last sample still holding 0.5 shows no
    // gain was applied.
    EXPECT_EQ (buffer.getSample (1, 63), 0.5f);
    EXPECT_EQ (meter.getInputLoudness(), -200.0f);
    EXPECT_EQ (meter.getOutputLoudness(), -200.0f);
    EXPECT_EQ (meter.getGainDb (0), 0.0f);
    EXPECT_EQ (meter.getReferenceLevelDb (0), 0.0f);
}

TEST (LoudnessMeter, GainStaysPutWhileOutputAndReferenceAgree)
{
    LoudnessMeter meter;
    // Reference and output carry the same noise, measured in the engine's order (reference,
    // applyGain, output, update), so the error is zero and the gain must stay at exactly 0 dB for
    // two seconds.
    meter.prepare (2, blockSize, rate, 4.0f, 15.0f, 0.0f, 0.2f);
    const auto signal = TestSignals::noise (0.3, 2 * 48000, 11);
    for (int start = 0; start < 2 * 48000; start += blockSize)
    {
        auto block = TestSignals::slice ({ signal, signal }, start, blockSize);
        meter.measureReference (block);
        meter.applyGain (block);
        meter.measureOutput (block);
        meter.updateGain (blockSize);
    }
    EXPECT_EQ (meter.getGainDb (0), 0.0f);
    EXPECT_EQ (meter.getGainDb (1), 0.0f);
}

TEST (LoudnessMeter, UpdateGainStepsByTheScaledErrorSoftLimitedToTheRate)
{
    // Reference 1 dB above the output: the step follows maxStep * tanh (error / maxStep).
    LoudnessMeter meter;
    meter.prepare (1, blockSize, rate, 4.0f, 15.0f, 0.0f, 0.2f);
    // A reference amplitude of 10^(1/20) over an output of 1 puts the reference exactly 1 dB above
    // the output.
    measureSteadyLevels (meter, 1, std::pow (10.0f, 1.0f / 20.0f), 1.0f);
    meter.updateGain (blockSize);

    const double maxStep = 0.2 * blockSize / rate;
    // The tolerance is 1e-4 of maxStep because the meter's rational tanh stays within about 1e-5
    // of std::tanh at this error.
    EXPECT_NEAR (meter.getGainDb (0), expectedLimitedStep (1.0, 4.0, 0.2, blockSize), 1.0e-4 * maxStep);
    // At 1.25 maxSteps of scaled error the soft limit keeps the step below the rate.
    EXPECT_LT (meter.getGainDb (0), maxStep);
    // One update moves only the current gain; the previous gain stays at 0.
    EXPECT_EQ (meter.getPreviousGainDb (0), 0.0f);
}

TEST (LoudnessMeter, VeryLargeErrorsStepFasterThanTheRateAsTheRationalTanhGrows)
{
    // With the output leveller's settings a 1 dB error is about 20 maxSteps, where the rational
    // tanh gives about 1.13 instead of the 1.0 of a true tanh.
    LoudnessMeter meter;
    // The leveller's 0.0125 dB/s makes maxStep 0.0125 * 480 / 48000 = 0.000125 dB per block.
    meter.prepare (1, blockSize, rate, 4.0f, 5.0f, -5.0f, 0.0125f);
    measureSteadyLevels (meter, 1, std::pow (10.0f, 1.0f / 20.0f), 1.0f);
    meter.updateGain (blockSize);

    const double maxStep = 0.0125 * blockSize / rate;
    // 1 dB times k (about 0.0025) over 0.000125 is about 20 maxSteps.
    const double errorInMaxSteps = 1.0 * blockSize * smoothingCoefficient (4.0) / maxStep;
    ASSERT_NEAR (errorInMaxSteps, 20.0, 0.2);
    EXPECT_NEAR (meter.getGainDb (0) / maxStep, rationalTanh (errorInMaxSteps), 1.0e-4);
    // Above 1.13 shows the step exceeds the nominal rate limit.
    EXPECT_GT (meter.getGainDb (0) / maxStep, 1.13);
}

TEST (LoudnessMeter, GainStaysWithinItsBounds)
{
    LoudnessMeter meter;
    // At 10 dB/s maxStep is 0.1 dB, so 200 updates could move about 20 dB, yet the gain must stop
    // at +5 dB and later at -5 dB.
    meter.prepare (1, blockSize, rate, 4.0f, 5.0f, -5.0f, 10.0f);
    // A reference of 1 over an output of 0.01 is 40 dB apart; the levels are measured once and
    // held while updateGain runs 200 times.
    measureSteadyLevels (meter, 1, 1.0f, 0.01f);
    for (int block = 0; block < 200; ++block)
        meter.updateGain (blockSize);
    EXPECT_EQ (meter.getGainDb (0), 5.0f);

    // Swapping the levels makes the output 40 dB louder, driving the gain down to its lower bound.
    measureSteadyLevels (meter, 1, 0.01f, 1.0f);
    for (int block = 0; block < 200; ++block)
        meter.updateGain (blockSize);
    EXPECT_EQ (meter.getGainDb (0), -5.0f);
}

TEST (LoudnessMeter, NeverRaisesAGainTowardsASilentReference)
{
    // A reference at -150 dB above a silent output would raise the gain; below -120 dB it may not.
    // At -100 dB the same situation does raise it.
    const struct
    {
        float referenceDb;
        bool rises;
    } cases[] = { { -150.0f, false }, { -100.0f, true } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.referenceDb);
        LoudnessMeter meter;
        meter.prepare (1, blockSize, rate, 4.0f, 15.0f, 0.0f, 0.2f);
        // Starting at +3 dB rather than at the 0 dB lower bound lets a rise be told apart from a
        // gain that holds at exactly 3 dB.
        meter.scaleGainsDb (0.0f, 3.0f);
        measureSteadyLevels (meter, 1, std::pow (10.0f, c.referenceDb / 20.0f), 0.0f);
        meter.updateGain (blockSize);
        if (c.rises)
            EXPECT_GT (meter.getGainDb (0), 3.0f);
        else
            EXPECT_EQ (meter.getGainDb (0), 3.0f);
    }
}

TEST (LoudnessMeter, MatchGainTakesTheWholeErrorForLargeDifferencesWithinItsBounds)
{
    const float threeDb = std::pow (10.0f, 3.0f / 20.0f);
    // With an 8 s constant one block takes 480 * about 2.6e-6, about 0.00125, of the error.
    const double k = blockSize * smoothingCoefficient (8.0);

    // Output 3 dB louder than the input: the whole scaled error at once, downwards.
    LoudnessMeter louderOutput;
    // maxStep is 0.1 * 480 / 48000 = 0.001 dB here, so a 3 dB error scales to about 0.00375 dB,
    // nearly four maxSteps, and the whole of it is expected.
    louderOutput.prepare (2, blockSize, rate, 8.0f, 5.0f, -5.0f, 0.1f);
    measureSteadyLoudness (louderOutput, 2, 0.25f, 0.25f * threeDb);
    louderOutput.updateMatchGain (blockSize);
    EXPECT_NEAR (louderOutput.getGainDb (0), -3.0 * k, 1.0e-3 * 3.0 * k);
    // Channel 1 must read the same gain as channel 0.
    EXPECT_EQ (louderOutput.getGainDb (1), louderOutput.getGainDb (0));

    // Input 3 dB louder: upwards by the whole error, but the processor's trim stops at 0 dB.
    LoudnessMeter louderInput;
    louderInput.prepare (2, blockSize, rate, 8.0f, 5.0f, -5.0f, 0.1f);
    measureSteadyLoudness (louderInput, 2, 0.25f * threeDb, 0.25f);
    louderInput.updateMatchGain (blockSize);
    EXPECT_NEAR (louderInput.getGainDb (1), 3.0 * k, 1.0e-3 * 3.0 * k);

    LoudnessMeter trim;
    // An upper bound of 0 dB must hold the same upward error at exactly 0.
    trim.prepare (2, blockSize, rate, 8.0f, 0.0f, -1.0f, 0.1f);
    measureSteadyLoudness (trim, 2, 0.25f * threeDb, 0.25f);
    trim.updateMatchGain (blockSize);
    EXPECT_EQ (trim.getGainDb (0), 0.0f);
}

TEST (LoudnessMeter, MatchGainIsRateLimitedForSmallDifferences)
{
    const float oneDb = std::pow (10.0f, 1.0f / 20.0f);
    LoudnessMeter meter;
    // 1 dB times k is 0.00125 dB, 1.25 maxSteps, so the step is soft-limited to 0.001 * tanh
    // (-1.25), about -0.00085 dB.
    meter.prepare (2, blockSize, rate, 8.0f, 0.0f, -1.0f, 0.1f);
    measureSteadyLoudness (meter, 2, 0.25f, 0.25f * oneDb);
    meter.updateMatchGain (blockSize);

    const double maxStep = 0.1 * blockSize / rate;
    EXPECT_NEAR (meter.getGainDb (0), expectedLimitedStep (-1.0, 8.0, 0.1, blockSize), 1.0e-4 * maxStep);
    // Above -maxStep: the soft limit keeps the downward step short of the rate.
    EXPECT_GT (meter.getGainDb (0), -maxStep);
    EXPECT_EQ (meter.getGainDb (1), meter.getGainDb (0));
}

TEST (LoudnessMeter, MatchGainDoesNotFollowASilentInputFurther)
{
    LoudnessMeter meter;
    meter.prepare (1, blockSize, rate, 8.0f, 0.0f, -1.0f, 0.1f);
    // The gain starts at -0.5 dB; a silent input under an output at 0.25 asks for a downward move
    // that must not happen.
    meter.scaleGainsDb (0.0f, -0.5f);
    measureSteadyLoudness (meter, 1, 0.0f, 0.25f);
    meter.updateMatchGain (blockSize);
    EXPECT_EQ (meter.getGainDb (0), -0.5f);
}

TEST (LoudnessMeter, ApplyGainRampsFromThePreviousToTheCurrentGain)
{
    LoudnessMeter meter;
    meter.prepare (1, blockSize, rate, 4.0f, 15.0f, 0.0f, 0.2f);

    // Unity to unity leaves the audio bit-identical.
    const auto noise = TestSignals::noise (0.7, blockSize, 5);
    auto block = TestSignals::slice ({ noise }, 0, blockSize);
    meter.applyGain (block);
    for (int i = 0; i < blockSize; ++i)
        ASSERT_EQ (block.getSample (0, i), noise[(size_t) i]);

    // From 0 dB to +6 dB across one block of ones.
    meter.scaleGainsDb (0.0f, 6.0f);
    // A block of 100 ones shows the ramp directly: each sample holds the gain reached at its
    // position.
    auto ones = constantBlock (1, 100, 1.0f);
    meter.applyGain (ones);
    // +6 dB as a linear gain: 10^(6/20) = 10^0.3, about 1.995.
    const float end = std::pow (10.0f, 0.3f);
    EXPECT_FLOAT_EQ (ones.getSample (0, 0), 1.0f);
    // Sample 50 is halfway, about 1.498, and sample 99 gets 0.99 of the way to the end gain.
    EXPECT_NEAR (ones.getSample (0, 50), 1.0f + 0.5f * (end - 1.0f), 1.0e-5f);
    EXPECT_NEAR (ones.getSample (0, 99), 1.0f + 0.99f * (end - 1.0f), 1.0e-5f);
}

TEST (LoudnessMeter, GainStagesHandleBuffersWithOtherChannelCounts)
{
    LoudnessMeter meter;
    // Prepared for two channels; a three-channel buffer must leave its third channel at exactly
    // 1.0 while channel 1 gets about +6 dB.
    meter.prepare (2, blockSize, rate, 4.0f, 15.0f, 0.0f, 0.2f);
    meter.scaleGainsDb (0.0f, 6.0f);
    meter.updateGain (blockSize); // previous and current gain both near +6 dB

    auto wide = constantBlock (3, blockSize, 1.0f);
    meter.measureReference (wide);
    meter.applyGain (wide);
    meter.measureOutput (wide);
    EXPECT_GT (wide.getSample (1, 10), 1.9f);
    EXPECT_EQ (wide.getSample (2, 10), 1.0f);

    // A one-channel buffer must pass every stage, including loudness windows fed narrow input and
    // wide output, and still receive the gain.
    auto narrow = constantBlock (1, blockSize, 1.0f);
    meter.measureReference (narrow);
    meter.applyGain (narrow);
    meter.measureOutput (narrow);
    meter.updateGain (blockSize);
    meter.measureInputLoudness (narrow);
    meter.measureOutputLoudness (wide);
    meter.updateMatchGain (blockSize);
    EXPECT_GT (narrow.getSample (0, 10), 1.9f);
}

TEST (LoudnessMeter, SamePreparationKeepsStateAndAnotherOneRebuildsIt)
{
    const auto reference = TestSignals::noise (0.5, 2 * 48000, 21);
    const auto output = TestSignals::noise (0.2, 2 * 48000, 22);
    // Reference noise at 0.5 over output noise at 0.2, about 8 dB apart, pushes the gain up; the
    // reference also feeds the input loudness.
    auto run = [&] (LoudnessMeter& meter) {
        for (int start = 0; start < 2 * 48000; start += blockSize)
        {
            meter.measureReference (TestSignals::slice ({ reference }, start, blockSize));
            meter.measureOutput (TestSignals::slice ({ output }, start, blockSize));
            meter.measureInputLoudness (TestSignals::slice ({ reference }, start, blockSize));
            meter.updateGain (blockSize);
        }
    };

    LoudnessMeter meter;
    meter.prepare (1, blockSize, rate, 4.0f, 15.0f, 0.0f, 0.2f);
    run (meter);
    const float gainBefore = meter.getGainDb (0), referenceBefore = meter.getReferenceLevelDb (0);
    const float loudnessBefore = meter.getInputLoudness();
    ASSERT_GT (gainBefore, 0.0f);

    // Another time constant only: gains, levels and rings carry on, only the speed changes.
    meter.prepare (1, blockSize, rate, 8.0f, 15.0f, 0.0f, 0.2f);
    // After re-preparing with only a new time constant, gain and reference level must read exactly
    // as before.
    EXPECT_EQ (meter.getGainDb (0), gainBefore);
    EXPECT_EQ (meter.getReferenceLevelDb (0), referenceBefore);
    meter.measureReference (constantBlock (1, 1, 0.0f));
    EXPECT_EQ (meter.getReferenceLevelDb (0), referenceBefore);
    meter.updateGain (blockSize);
    const double slowerStep = meter.getGainDb (0) - gainBefore;
    // The next step must use the 8 s coefficient against the carried-over levels, matching the
    // step computed from the readouts to 1e-6.
    EXPECT_NEAR (slowerStep, expectedLimitedStep (referenceBefore - meter.getOutputLevelDb (0), 8.0, 0.2, blockSize), 1.0e-6);

    // Another block size rebuilds everything except the loudness readouts.
    meter.prepare (1, 2 * blockSize, rate, 8.0f, 15.0f, 0.0f, 0.2f);
    // A 960-sample block size resets the gain to 0 dB and the reference level to the -200 dB
    // floor, while the input loudness keeps its value.
    EXPECT_EQ (meter.getGainDb (0), 0.0f);
    EXPECT_EQ (meter.getReferenceLevelDb (0), -200.0f);
    EXPECT_EQ (meter.getInputLoudness(), loudnessBefore);
}

TEST (LoudnessMeter, AudioThreadMethodsNeverAllocate)
{
    // Lengths of 1 and 7 lie below, 512 at and 3 * 512 above the prepared size, so every call must
    // handle all of them without allocating.
    const int prepared = 512;
    LoudnessMeter meter;
    meter.prepare (2, prepared, rate, 8.0f, 0.0f, -1.0f, 0.1f);

    const auto noise = TestSignals::noise (0.5, 3 * prepared, 4);
    for (int length : { 1, 7, 64, prepared, 3 * prepared })
    {
        SCOPED_TRACE (length);
        auto block = TestSignals::slice ({ noise, noise }, 0, length);
        auto wide = TestSignals::slice ({ noise, noise, noise }, 0, length);
        auto narrow = TestSignals::slice ({ noise }, 0, length);

        // The buffers are built before counting starts, so only the meter's calls are counted up
        // to the end of this scope.
        ScopedAllocationCount allocations;
        // Two-, three- and one-channel buffers run through every audio-thread call against a
        // stereo preparation.
        for (auto* buffer : { &block, &wide, &narrow })
        {
            meter.measureReference (*buffer);
            meter.applyGain (*buffer);
            meter.measureOutput (*buffer);
            meter.updateGain (length);
            meter.measureInputLoudness (*buffer);
            meter.applyGain (*buffer);
            meter.measureOutputLoudness (*buffer);
            meter.updateMatchGain (length);
        }
        EXPECT_EQ (allocations.count(), 0u);
    }
}

TEST (LoudnessMeter, ResetForgetsEverythingWithoutReallocating)
{
    metering::LoudnessMeter used, fresh;
    for (auto* meter : { &used, &fresh })
        meter->prepare (2, 512, 48000.0, 8.0f, 0.0f, -1.0f, 0.1f);

    // loud is two seconds of noise at 0.8 in both channels, quiet one second of noise and a 500 Hz
    // sine.
    const TestSignals::Channels loud { TestSignals::noise (0.8, 48000 * 2, 1), TestSignals::noise (0.8, 48000 * 2, 2) };
    const TestSignals::Channels quiet { TestSignals::noise (0.3, 48000, 3), TestSignals::sine (500.0, 0.2, 48000.0, 48000) };
    auto feed = [] (metering::LoudnessMeter& meter, const TestSignals::Channels& signal) {
        // Only whole 512-sample blocks are fed; raising the output by 1.5 (about 3.5 dB) above the
        // input makes the match gain move down.
        for (int start = 0; start + 512 <= (int) signal[0].size(); start += 512)
        {
            auto block = TestSignals::slice (signal, start, 512);
            meter.measureInputLoudness (block);
            auto output = block;
            output.applyGain (1.5f);
            meter.applyGain (output);
            meter.measureOutputLoudness (output);
            meter.updateMatchGain (512);
        }
    };

    feed (used, loud);
    ASSERT_LT (used.getGainDb (0), 0.0f);

    ScopedAllocationCount allocations;
    used.reset();
    EXPECT_EQ (allocations.count(), 0u);
    EXPECT_EQ (used.getInputLoudness(), -200.0f);
    EXPECT_EQ (used.getOutputLoudness(), -200.0f);
    EXPECT_EQ (used.getGainDb (0), 0.0f);

    feed (used, quiet);
    feed (fresh, quiet);
    // A reset meter and a fresh one fed the same signal must agree exactly on loudness and both
    // channels' gains.
    EXPECT_EQ (used.getInputLoudness(), fresh.getInputLoudness());
    EXPECT_EQ (used.getOutputLoudness(), fresh.getOutputLoudness());
    EXPECT_EQ (used.getGainDb (0), fresh.getGainDb (0));
    EXPECT_EQ (used.getGainDb (1), fresh.getGainDb (1));
}
