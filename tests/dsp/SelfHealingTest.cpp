// Non-finite input (a broken upstream plug-in, a corrupt file) must not poison the chain for the
// rest of the session.

#include <gtest/gtest.h>

#include "helpers/AllocationCounter.h"
#include "helpers/ProcessorHarness.h"

namespace
{
bool allFinite (const std::vector<std::vector<float>>& audio, size_t from = 0)
{
    for (const auto& channel : audio)
        for (size_t n = from; n < channel.size(); ++n)
            if (! std::isfinite (channel[n]))
                return false;
    return true;
}
} // namespace

TEST (SelfHealing, NonFiniteInputIsTreatedAsSilence)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct
    {
        const char* name;
        float first, second;
    } bursts[] = { { "NaN", nan, nan }, { "+inf", inf, inf }, { "-inf and NaN", -inf, nan } };

    for (const auto& burst : bursts)
    {
        SCOPED_TRACE (burst.name);
        auto clean = makeNoise (2, 48000 * 3, 0.5f, 31);
        auto poisoned = clean;
        // 100 ms of non-finite samples after one second, in both channels, plus a lone one later.
        for (size_t n = 48000; n < 52800; ++n)
        {
            poisoned[0][n] = burst.first;
            poisoned[1][n] = (n % 2 == 0) ? burst.second : 0.3f;
            clean[0][n] = 0.0f;
            clean[1][n] = (n % 2 == 0) ? 0.0f : 0.3f;
        }
        poisoned[1][100000] = burst.first;
        clean[1][100000] = 0.0f;

        ProcessorHarness healed, reference;
        healed.prepare (48000.0, 512);
        reference.prepare (48000.0, 512);
        const auto out = healed.run (poisoned, 512);
        const auto expected = reference.run (clean, 512);

        // Finite throughout, and from the end of the burst on exactly what the same input with
        // silence in place of the bad samples gives: no state kept anything of the burst.
        ASSERT_TRUE (allFinite (out));
        for (size_t c = 0; c < 2; ++c)
            for (size_t n = 0; n < out[c].size(); ++n)
                ASSERT_EQ (out[c][n], expected[c][n]) << c << " " << n;

        const auto& chain = healed.processor.getSignalChain();
        EXPECT_TRUE (std::isfinite (chain.getInputLoudness()));
        EXPECT_TRUE (std::isfinite (chain.getOutputLoudness()));
        EXPECT_TRUE (std::isfinite (chain.getReductionDb (0)));
    }
}

TEST (SelfHealing, BypassedAndHostBypassedOutputStaysFinite)
{
    ProcessorHarness harness;
    harness.prepare (44100.0, 256);
    auto input = makeNoise (2, 44100, 0.5f, 8);
    for (size_t n = 1000; n < 1100; ++n)
        input[0][n] = std::numeric_limits<float>::quiet_NaN();

    harness.setParameter ("bypass", 1.0f);
    EXPECT_TRUE (allFinite (harness.run (input, 256)));

    juce::AudioBuffer<float> buffer (2, 256);
    buffer.clear();
    buffer.setSample (1, 10, std::numeric_limits<float>::infinity());
    juce::MidiBuffer midi;
    harness.processor.processBlockBypassed (buffer, midi);
    for (int c = 0; c < 2; ++c)
        for (int n = 0; n < 256; ++n)
            ASSERT_TRUE (std::isfinite (buffer.getSample (c, n)));
}

TEST (SelfHealing, AbsurdlyLargeSamplesKeepEveryStageFinite)
{
    // Finite but far beyond any real signal: squared sums would overflow single precision.
    ProcessorHarness harness;
    harness.prepare (48000.0, 512);
    auto input = makeNoise (2, 48000 * 2, 0.5f, 4);
    for (size_t n = 20000; n < 30000; ++n)
        input[n % 2][n] = (n % 3 == 0) ? 3.0e38f : -1.0e30f;

    const auto out = harness.run (input, 512);
    EXPECT_TRUE (allFinite (out));
    const auto& chain = harness.processor.getSignalChain();
    EXPECT_TRUE (std::isfinite (chain.getInputLoudness()));
    EXPECT_TRUE (std::isfinite (chain.getOutputLoudness()));

    // Three seconds after the burst the meters hold nothing of it any more.
    harness.run (makeNoise (2, 48000 * 4, 0.5f, 5), 512);
    EXPECT_LT (chain.getInputLoudness(), 0.0f);
}

TEST (SelfHealing, SanitisingNeverAllocates)
{
    ProcessorHarness harness;
    harness.prepare (48000.0, 512);
    juce::AudioBuffer<float> buffer (2, 512);
    buffer.clear();
    juce::MidiBuffer midi;
    harness.processor.processBlock (buffer, midi);

    for (int n = 0; n < 512; ++n)
        buffer.setSample (n % 2, n, n % 5 == 0 ? std::numeric_limits<float>::quiet_NaN() : 1.0e38f);
    ScopedAllocationCount allocations;
    harness.processor.processBlock (buffer, midi);
    harness.processor.processBlockBypassed (buffer, midi);
    EXPECT_EQ (allocations.count(), 0u);
}
