// The built Orvane.lv2 hosted in process through Debian's lilv, as LV2 hosts load it: what its
// Turtle files tell a host, and how it runs with the features a full host offers and with none
// (lv2apply's way).

#include <gtest/gtest.h>

#include "helpers/AllocationCounter.h"
#include "helpers/ExpectedLatency.h"
#include "host/Lv2Instance.h"
#include "helpers/TestSignals.h"
#include "host/HostedPlugin.h"

#include <cmath>

namespace
{
constexpr const char* unitsPrefix = "http://lv2plug.in/ns/extensions/units#";
constexpr const char* lv2Prefix = "http://lv2plug.in/ns/lv2core#";

bool hasProperty (const Lv2Instance::PortDescription& port, const std::string& uri)
{
    return std::find (port.properties.begin(), port.properties.end(), uri) != port.properties.end();
}

/** The leading number of a VST3 parameter's text ("-24.0dB" -> -24) and what follows it ("dB"). */
std::pair<float, juce::String> numberAndUnit (const juce::String& text)
{
    const auto number = text.initialSectionContainingOnly ("+-0123456789.");
    return { number.getFloatValue(), text.substring (number.length()) };
}

TestSignals::Channels stereoNoise (int numSamples, int seed)
{
    return { TestSignals::noise (0.5, numSamples, seed), TestSignals::noise (0.5, numSamples, seed + 1) };
}

/** Runs `input` through `lv2` in blocks of `blockLength`, counting the allocations of every
    block after the first and the non-finite output samples. */
struct Run
{
    TestSignals::Channels output;
    std::size_t allocationsAfterFirstBlock = 0;
    int nonFiniteSamples = 0;
    int latencyAfterFirstBlock = -1;
};

Run runInBlocks (Lv2Instance& lv2, const TestSignals::Channels& input, int blockLength)
{
    Run run;
    run.output = input;
    const int total = (int) input[0].size();
    juce::AudioBuffer<float> storage (2, blockLength);
    for (int start = 0; start < total; start += blockLength)
    {
        const int length = std::min (blockLength, total - start);
        juce::AudioBuffer<float> block (storage.getArrayOfWritePointers(), 2, length);
        for (int c = 0; c < 2; ++c)
            block.copyFrom (c, 0, input[(size_t) c].data() + start, length);
        {
            ScopedAllocationCount allocations;
            lv2.run (block);
            if (start > 0)
                run.allocationsAfterFirstBlock += allocations.count();
        }
        if (start == 0)
            run.latencyAfterFirstBlock = lv2.latencySamples();
        for (int c = 0; c < 2; ++c)
            for (int n = 0; n < length; ++n)
            {
                run.output[(size_t) c][(size_t) (start + n)] = block.getSample (c, n);
                run.nonFiniteSamples += std::isfinite (block.getSample (c, n)) ? 0 : 1;
            }
    }
    return run;
}

float largestDifference (const TestSignals::Channels& a, const TestSignals::Channels& b)
{
    float worst = 0.0f;
    for (size_t c = 0; c < a.size(); ++c)
        for (size_t n = 0; n < a[c].size(); ++n)
            worst = std::max (worst, std::abs (a[c][n] - b[c][n]));
    return worst;
}
} // namespace

TEST (Lv2Instance, ParametersAreControlPortsWithTheNamesRangesDefaultsAndUnitsOfTheVst3)
{
    const auto ports = Lv2Instance::describeControlPorts();
    ASSERT_FALSE (ports.empty()) << "lilv finds no Orvane in " << Lv2Instance::bundle().getFullPathName();

    juce::String error;
    auto vst3 = host::loadPlugin (juce::File (ORVANE_TEST_BUNDLE), 48000.0, 512, error);
    ASSERT_NE (vst3.instance, nullptr) << error;

    const struct
    {
        const char* id;
        const char* lv2Unit; // from the VST3 texts' "dB" and "ms"
    } parameters[] = { { "level", "db" }, { "time", "ms" }, { "bypass", "" } };

    for (const auto& expected : parameters)
    {
        SCOPED_TRACE (expected.id);
        const auto found = ports.find (expected.id);
        ASSERT_NE (found, ports.end());
        const auto& port = found->second;
        auto* vst3Parameter = host::findParameter (*vst3.instance, expected.id);
        ASSERT_NE (vst3Parameter, nullptr);

        EXPECT_TRUE (port.isInput);
        EXPECT_EQ (port.name, vst3Parameter->getName (64).toStdString());
        if (std::string (expected.id) == "bypass")
        {
            // The VST3 shows a switch with the texts Off and On; LV2 has a toggled port for it.
            EXPECT_TRUE (hasProperty (port, std::string (lv2Prefix) + "toggled"));
            EXPECT_EQ (port.minimum, 0.0f);
            EXPECT_EQ (port.maximum, 1.0f);
            EXPECT_EQ (port.defaultValue, vst3Parameter->getDefaultValue());
            EXPECT_EQ (port.unitUri, "");
            continue;
        }

        const auto [minimum, minimumUnit] = numberAndUnit (vst3Parameter->getText (0.0f, 64));
        const auto [maximum, maximumUnit] = numberAndUnit (vst3Parameter->getText (1.0f, 64));
        const auto [defaultValue, unit] = numberAndUnit (vst3Parameter->getText (vst3Parameter->getDefaultValue(), 64));
        EXPECT_FLOAT_EQ (port.minimum, minimum);
        EXPECT_FLOAT_EQ (port.maximum, maximum);
        EXPECT_FLOAT_EQ (port.defaultValue, defaultValue);
        EXPECT_EQ (port.unitUri, std::string (unitsPrefix) + expected.lv2Unit) << "the VST3 text says " << unit;
    }

    // The host's own controls: latency out, enabled (the host's bypass) and free-wheeling in.
    ASSERT_EQ (ports.count ("latency"), 1u);
    EXPECT_FALSE (ports.at ("latency").isInput);
    EXPECT_TRUE (hasProperty (ports.at ("latency"), std::string (lv2Prefix) + "reportsLatency"));
    EXPECT_EQ (ports.at ("latency").designation, std::string (lv2Prefix) + "latency");
    ASSERT_EQ (ports.count ("enabled"), 1u);
    EXPECT_EQ (ports.at ("enabled").designation, std::string (lv2Prefix) + "enabled");
    EXPECT_EQ (ports.at ("enabled").defaultValue, 1.0f);
    EXPECT_EQ (ports.size(), 6u) << "three parameters and the latency, enabled and free-wheeling ports";
}

namespace
{
struct BlockCase
{
    const char* name;
    Lv2Instance::Features features;
    int blockLength;
};
} // namespace

TEST (Lv2Instance, RunsAnyBlockLengthReportsTheLatencyAndAllocatesNothingAfterTheFirstBlock)
{
    // A full host announces its maximum block length; lv2apply offers no features at all, so the
    // plug-in maps its URIs itself and cuts blocks longer than it prepared for into slices.
    // Splitting a stream differently only moves the slow gain stages' per-block steps: outputs
    // agree closely (the in-process host-abuse tests measure it), a lost or doubled sample would not.
    const BlockCase cases[] = {
        { "blocks of 1, 512 announced", { true, 512 }, 1 },
        { "blocks of 64, 512 announced", { true, 512 }, 64 },
        { "blocks of 512, 512 announced", { true, 512 }, 512 },
        { "blocks of 1 without features", { false, 0 }, 1 },
        { "blocks of 1500 without features (sliced)", { false, 0 }, 1500 },
    };

    for (double rate : { 44100.0, 96000.0 })
    {
        const auto input = stereoNoise ((int) (rate * 0.15), 7);
        TestSignals::Channels reference;
        for (const auto& c : cases)
        {
            SCOPED_TRACE (juce::String (c.name) + " at " + juce::String (rate) + " Hz");
            Lv2Instance lv2;
            juce::String error;
            ASSERT_TRUE (lv2.instantiate (rate, c.features, error)) << error;

            const auto run = runInBlocks (lv2, input, c.blockLength);
            EXPECT_EQ (run.latencyAfterFirstBlock, expectedLatency::samplesAt (rate));
            EXPECT_EQ (run.allocationsAfterFirstBlock, 0u);
            EXPECT_EQ (run.nonFiniteSamples, 0);

            if (reference.empty())
                reference = run.output;
            else
                EXPECT_LT (largestDifference (run.output, reference), 1.0e-3f);
        }
        // The plug-in does more than pass the audio through.
        EXPECT_GT (largestDifference (reference, input), 0.05f);
    }
}

TEST (Lv2Instance, ControlPortChangesReachTheProcessorWithoutAllocating)
{
    // Automation as an LV2 host sends it: new control values before a run. Bypass on gives the
    // input delayed by exactly the reported latency; level moves the output.
    Lv2Instance lv2;
    juce::String error;
    ASSERT_TRUE (lv2.instantiate (48000.0, {}, error)) << error;
    auto* level = lv2.control ("level");
    auto* time = lv2.control ("time");
    auto* bypass = lv2.control ("bypass");
    ASSERT_TRUE (level != nullptr && time != nullptr && bypass != nullptr);

    constexpr int blockLength = 256, numBlocks = 180, bypassFrom = 24064;
    const auto input = stereoNoise (blockLength * numBlocks, 3);
    juce::AudioBuffer<float> block (2, blockLength);
    std::size_t allocations = 0;
    TestSignals::Channels output (2, std::vector<float> (input[0].size()));
    for (int index = 0; index < numBlocks; ++index)
    {
        const int start = index * blockLength;
        for (int c = 0; c < 2; ++c)
            block.copyFrom (c, 0, input[(size_t) c].data() + start, blockLength);
        *level = -36.0f + (float) (index % 23);
        *time = 10.0f + (float) (index % 290);
        *bypass = start >= bypassFrom ? 1.0f : 0.0f;
        ScopedAllocationCount counted;
        lv2.run (block);
        if (index > 0)
            allocations += counted.count();
        for (int c = 0; c < 2; ++c)
            std::copy (block.getReadPointer (c), block.getReadPointer (c) + blockLength, output[(size_t) c].begin() + start);
    }
    EXPECT_EQ (allocations, 0u);

    const int latency = lv2.latencySamples();
    ASSERT_EQ (latency, expectedLatency::samplesAt (48000.0));
    for (int c = 0; c < 2; ++c)
        for (int n = bypassFrom + latency; n < (int) input[0].size(); ++n)
            ASSERT_EQ (output[(size_t) c][(size_t) n], input[(size_t) c][(size_t) (n - latency)]) << "channel " << c << ", sample " << n;
}
