// The whole chain as a host drives it: the real processor, prepared and fed blocks.

#include <gtest/gtest.h>

#include "helpers/AllocationCounter.h"
#include "helpers/ProcessorHarness.h"

namespace
{
struct LatencyCounter final : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
    {
        if (details.latencyChanged)
            ++latencyReports;
    }
    int latencyReports = 0;
};

bool allFinite (const std::vector<std::vector<float>>& audio)
{
    for (const auto& channel : audio)
        for (auto x : channel)
            if (! std::isfinite (x))
                return false;
    return true;
}
} // namespace

TEST (SignalChain, BypassGivesTheInputDelayedByExactlyTheLatency)
{
    for (int channels : { 1, 2 })
    {
        SCOPED_TRACE (channels);
        ProcessorHarness harness (channels);
        harness.prepare (48000.0, 256);
        harness.setParameter ("bypass", 1.0f);

        const auto input = makeNoise (channels, 4000, 0.8f, 11);
        const auto output = harness.run (input, 256);
        const int latency = harness.processor.getLatencySamples();
        ASSERT_GT (latency, 0);

        for (int c = 0; c < channels; ++c)
            for (int n = 0; n < 4000; ++n)
                ASSERT_EQ (output[(size_t) c][(size_t) n], n >= latency ? input[(size_t) c][(size_t) (n - latency)] : 0.0f) << c << " " << n;
    }
}

TEST (SignalChain, HostBypassAlsoKeepsTheLatency)
{
    ProcessorHarness harness;
    harness.prepare (44100.0, 128);
    const int latency = harness.processor.getLatencySamples();

    const auto input = makeNoise (2, 1000, 0.5f, 5);
    juce::AudioBuffer<float> buffer (2, 1000);
    for (int c = 0; c < 2; ++c)
        buffer.copyFrom (c, 0, input[(size_t) c].data(), 1000);
    juce::MidiBuffer midi;
    harness.processor.processBlockBypassed (buffer, midi);

    for (int c = 0; c < 2; ++c)
        for (int n = 0; n < 1000; ++n)
            ASSERT_EQ (buffer.getSample (c, n), n >= latency ? input[(size_t) c][(size_t) (n - latency)] : 0.0f);
}

TEST (SignalChain, IdenticalChannelsStayIdentical)
{
    ProcessorHarness harness;
    harness.prepare (48000.0, 512);
    auto input = makeNoise (1, 48000, 0.5f, 2);
    input.push_back (input[0]);
    const auto output = harness.run (input, 512);
    for (size_t n = 0; n < output[0].size(); ++n)
        ASSERT_EQ (output[0][n], output[1][n]) << n;
}

TEST (SignalChain, DirectCurrentPassesThroughTheDryPathOnly)
{
    ProcessorHarness harness;
    harness.prepare (48000.0, 512);
    const std::vector<std::vector<float>> input (2, std::vector<float> (48000, 0.25f));
    const auto output = harness.run (input, 512);
    for (int c = 0; c < 2; ++c)
        for (size_t n = 24000; n < 48000; ++n)
            ASSERT_NEAR (output[(size_t) c][n], 0.25f, 1.0e-4f) << n;
}

TEST (SignalChain, PreparingTwiceWithTheSameSettingsDoesNothing)
{
    ProcessorHarness harness;
    LatencyCounter counter;
    harness.processor.addListener (&counter);
    auto& chain = harness.processor.getSignalChain();

    harness.prepare (48000.0, 512);
    EXPECT_EQ (counter.latencyReports, 1);
    EXPECT_EQ (chain.getSettingsApplied(), 1);
    chain.clearSettingsApplied();

    harness.prepare (48000.0, 512);
    EXPECT_EQ (counter.latencyReports, 1);
    EXPECT_EQ (chain.getSettingsApplied(), 0);

    // Another block size runs every step again (the latency itself is unchanged).
    harness.prepare (48000.0, 256);
    EXPECT_EQ (chain.getSettingsApplied(), 1);
    EXPECT_EQ (counter.latencyReports, 1);

    harness.prepare (96000.0, 256);
    EXPECT_EQ (counter.latencyReports, 2);
    harness.processor.removeListener (&counter);
}

TEST (SignalChain, OutputIsFiniteForLoudInput)
{
    for (double rate : { 44100.0, 96000.0 })
    {
        ProcessorHarness harness;
        harness.prepare (rate, 512);
        harness.setParameter ("level", -14.0f);
        harness.setParameter ("time", 10.0f);
        EXPECT_TRUE (allFinite (harness.run (makeNoise (2, 96000, 8.0f, 9), 512)));
    }
}

TEST (SignalChain, ProcessingNeverAllocatesAfterTheFirstBlock)
{
    for (int channels : { 1, 2 })
    {
        SCOPED_TRACE (channels);
        ProcessorHarness harness (channels);
        harness.prepare (48000.0, 512);

        juce::AudioBuffer<float> buffer (channels, 3 * 512);
        juce::MidiBuffer midi;
        juce::Random random (1);
        auto fill = [&] (int length) {
            buffer.setSize (channels, length, false, false, true);
            for (int c = 0; c < channels; ++c)
                for (int i = 0; i < length; ++i)
                    buffer.setSample (c, i, random.nextFloat() - 0.5f);
        };

        fill (512);
        harness.processor.processBlock (buffer, midi);

        for (int length : { 0, 1, 7, 64, 511, 512, 513, 4096, 3 * 512, 512 })
        {
            SCOPED_TRACE (length);
            std::vector<float> data ((size_t) (channels * std::max (1, length)));
            std::vector<float*> pointers;
            for (int c = 0; c < channels; ++c)
                pointers.push_back (data.data() + c * std::max (1, length));
            juce::AudioBuffer<float> block (pointers.data(), channels, length);
            for (int c = 0; c < channels; ++c)
                for (int i = 0; i < length; ++i)
                    block.setSample (c, i, random.nextFloat() - 0.5f);

            ScopedAllocationCount allocations;
            harness.processor.processBlock (block, midi);
            EXPECT_EQ (allocations.count(), 0u);
        }

        // A level change delivered with the audio (host automation) must not allocate either.
        ScopedAllocationCount allocations;
        harness.setParameter ("level", -17.3f);
        harness.processor.processBlock (buffer, midi);
        EXPECT_EQ (allocations.count(), 0u);
    }
}
