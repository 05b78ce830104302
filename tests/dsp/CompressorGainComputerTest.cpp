// The compressor's gain computer on its own: its knee and maximum from the ratio and threshold,
// how its state and the make-up move to the operating point, and the reduction a steady level
// settles at, against numbers worked out by hand.

#include <gtest/gtest.h>

#include "dsp/CompressorGainComputer.h"

#include <cmath>

using dsp::CompressorDetector;
using dsp::CompressorGainComputer;

namespace
{
CompressorGainComputer::Settings operatingPoint()
{
    CompressorGainComputer::Settings settings;
    settings.thresholdDb = 18.0f;
    settings.ratio = 3.5f;
    settings.stageOffset2Db = 7.2f;
    settings.stageOffset3Db = 12.6f;
    settings.attackSeconds = 0.0475;
    settings.floorSmoothingSeconds = 4.0;
    return settings;
}
} // namespace

TEST (CompressorGainComputer, KneeAndMaximumFollowTheRatioAndThreshold)
{
    CompressorGainComputer computer;
    computer.prepare ({ 48000.0, 256, 2 });
    computer.moveTo (operatingPoint());

    // Slope 1 - 1/3.5 = 5/7; knee 4 dB wide: quadratic from -2 to +2 dB over, linear above.
    const double slope = 5.0 / 7.0;
    const struct
    {
        float overDb;
        double reductionDb;
    } cases[] = { { -10.0f, 0.0 }, { -2.0f, 0.0 }, { 0.0f, slope * 4.0 / 8.0 }, { 1.0f, slope * 9.0 / 8.0 },
                  { 2.0f, slope * 2.0 }, { 10.0f, slope * 10.0 } };
    for (const auto& c : cases)
        EXPECT_NEAR (computer.kneeReductionDb (c.overDb), c.reductionDb, 1.0e-5) << c.overDb;
    EXPECT_NEAR (computer.getMaxReductionDb(), slope * 18.0, 1.0e-5);
}

TEST (CompressorGainComputer, MovingToTheOperatingPointShiftsTheFloorAndTellsHowTheMakeupMoves)
{
    CompressorGainComputer computer;
    computer.prepare ({ 48000.0, 256, 2 });
    EXPECT_EQ (computer.getChannelState (0).floorLevelDb, -75.0f);
    EXPECT_EQ (computer.getChannelState (1).floorLevelDb, -95.0f);

    // From threshold 7.5 and ratio 4: the floor moves down by 10.5 dB; the make-up scales by
    // min (19 / 8.5, 1.5) and rises by 0.025 x 10.5 dB, then scales by (5/7) / (3/4).
    const auto shifts = computer.moveTo (operatingPoint());
    EXPECT_FLOAT_EQ (computer.getChannelState (0).floorLevelDb, -85.5f);
    EXPECT_FLOAT_EQ (computer.getChannelState (1).smoothedFloorDb, -105.5f);
    EXPECT_FLOAT_EQ (shifts[0].factor, 1.5f);
    EXPECT_FLOAT_EQ (shifts[0].offsetDb, 0.2625f);
    EXPECT_NEAR (shifts[1].factor, (5.0 / 7.0) / 0.75, 1.0e-6);

    // A second move to the same point changes nothing.
    const auto again = computer.moveTo (operatingPoint());
    EXPECT_FLOAT_EQ (computer.getChannelState (0).floorLevelDb, -85.5f);
    EXPECT_FLOAT_EQ (again[0].factor, 1.0f);
    EXPECT_FLOAT_EQ (again[0].offsetDb, 0.0f);
    EXPECT_FLOAT_EQ (again[1].factor, 1.0f);

    computer.reset();
    EXPECT_EQ (computer.getChannelState (0).floorLevelDb, -75.0f);
    EXPECT_EQ (computer.getSettings().thresholdDb, 7.5f);
}

TEST (CompressorGainComputer, ASteadyLoudLevelSettlesAtTheMaximumReduction)
{
    // A steady full-scale tone: the floor rises to 18 dB below the peaks, so the level is 18 dB
    // over it; three stages of 5/7 slope would reduce by far more than the maximum, which keeps
    // the reduction at about 5/7 x 18 = 12.86 dB by bleeding 5 % of the excess a sample into the floor.
    constexpr double rate = 48000.0;
    constexpr int blockSize = 480;
    CompressorDetector detector;
    detector.prepare ({ rate, blockSize, 1 });
    detector.setSettings ({ 0.01f, 0.0025 });
    CompressorGainComputer computer;
    computer.prepare ({ rate, blockSize, 1 });
    computer.moveTo (operatingPoint());
    computer.setReleaseCoefficient ((float) (1.0 - std::exp (-1.0 / (0.062 * rate))));

    juce::AudioBuffer<float> tone (1, blockSize), gains (1, blockSize);
    for (int block = 0; block < 400; ++block)
    {
        for (int i = 0; i < blockSize; ++i)
            tone.setSample (0, i, (float) std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 * (block * blockSize + i) / rate));
        detector.process (juce::dsp::AudioBlock<const float> (tone));
        computer.process (detector, juce::dsp::AudioBlock<float> (gains));
    }
    const auto state = computer.getChannelState (0);
    EXPECT_NEAR (state.reductionDb, 5.0f / 7.0f * 18.0f, 0.05f);
    EXPECT_GT (state.rawReductionDb, state.reductionDb) << "the stages ask for more than is kept";
    EXPECT_NEAR (gains.getSample (0, blockSize - 1), -state.reductionDb, 0.05f) << "no expansion of a loud tone";
}
