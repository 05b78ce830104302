// The saturator on its own: its oversampling per rate, the curve at a settled drive, and the hold
// that falls only while allowed, against numbers worked out by hand.

#include <gtest/gtest.h>

#include "dsp/Saturator.h"

#include <cmath>

using dsp::Saturator;

namespace
{
Saturator::Settings operatingPoint (int factor)
{
    Saturator::Settings settings;
    settings.driveCeilingDb = -37.2f;
    settings.oversamplingFactor = factor;
    settings.attackSeconds = 0.01;
    settings.smoothingSeconds = 0.05;
    settings.holdReleaseDbPerSecond = 0.4;
    return settings;
}

void runConstant (Saturator& saturator, float value, int blocks, int blockSize)
{
    juce::AudioBuffer<float> block (1, blockSize);
    for (int b = 0; b < blocks; ++b)
    {
        for (int i = 0; i < blockSize; ++i)
            block.setSample (0, i, value);
        saturator.process (juce::dsp::AudioBlock<float> (block));
    }
}
} // namespace

TEST (Saturator, OversamplesFourTimesTwiceOrNotAtAllAndReportsTheRoundTrip)
{
    for (const auto& [rate, factor] : { std::pair { 48000.0, 4 }, std::pair { 96000.0, 2 }, std::pair { 192000.0, 1 } })
    {
        Saturator saturator;
        saturator.prepare ({ rate, 256, 2 });
        saturator.setSettings (operatingPoint (factor));
        EXPECT_EQ (saturator.getOversamplingFactor(), factor) << rate;
        if (factor == 1)
            EXPECT_EQ (saturator.getLatencySamples(), 0.0f);
        else
            EXPECT_GT (saturator.getLatencySamples(), 1.0f) << rate;
    }
}

TEST (Saturator, ASettledDriveShapesByTanhOfTheDrivenSample)
{
    // Without oversampling, a constant level 0.5 (-6.02 dB): the envelope and hold settle at it,
    // the drive puts it at the ceiling, -37.2 - (-6.02) = -31.18 dB, and each sample becomes
    // tanh (drive x) / drive: at such a small drive, x itself within a few millionths.
    Saturator saturator;
    saturator.prepare ({ 48000.0, 512, 1 });
    saturator.setSettings (operatingPoint (1));
    runConstant (saturator, 0.5f, 200, 512);
    EXPECT_NEAR (saturator.getChannelState (0).holdDb, -6.0206f, 1.0e-3f);
    EXPECT_NEAR (saturator.getChannelState (0).smoothDb, -6.0206f, 1.0e-3f);

    juce::AudioBuffer<float> block (1, 4);
    for (const float x : { 0.5f, -0.5f })
    {
        block.clear();
        for (int i = 0; i < 4; ++i)
            block.setSample (0, i, x);
        saturator.process (juce::dsp::AudioBlock<float> (block));
        const double drive = std::pow (10.0, (-37.2 + 6.0206) / 20.0);
        EXPECT_NEAR (block.getSample (0, 3), std::tanh (drive * x) / drive, 1.0e-6);
    }
}

TEST (Saturator, TheHoldFallsAtItsRateOnlyWhileAllowed)
{
    // The hold starts at -25 dB; a quiet input (-60 dB) keeps the envelope, which only rises, far
    // below it. So the hold falls, by 0.4 dB a second while allowed (2 dB in 5 s), not at all
    // while not.
    for (const bool allowed : { true, false })
    {
        Saturator saturator;
        saturator.prepare ({ 48000.0, 480, 1 });
        saturator.setSettings (operatingPoint (1));
        saturator.allowHoldRelease (0, allowed);
        runConstant (saturator, 0.001f, 500, 480); // 5 s
        EXPECT_NEAR (saturator.getChannelState (0).holdDb, allowed ? -27.0f : -25.0f, 0.01f) << (allowed ? "allowed" : "held");
        EXPECT_NEAR (saturator.getChannelState (0).envelopeDb, -60.0f, 0.01f);
    }
}
