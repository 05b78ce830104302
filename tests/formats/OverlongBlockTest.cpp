// Blocks longer than the host announced, run two ways side by side: through the built bundle's VST3
// interface (driven with the bare SDK interfaces, so that nothing between the test and the plug-in
// shortens a block or moves a parameter change) and through the processor in process, which cuts
// long blocks into prepared-size pieces itself. JUCE's VST3 wrapper copies each block into buffers
// sized from the announcement; the project's patch of it (scripts/juce-patches/) hands a longer
// block on in pieces of the announced size, each with the parameter changes that fall into it.
//
// Each scenario checks that both give the same output bit for bit, that it is finite, that nothing
// allocates after the first block (the count is per thread, so it covers the wrapper and the
// plug-in inside the process call), that the latency reported before and after is the one the rate
// calls for, and that a bypass (the plug-in's or the host's) gives exactly the delayed input.

#include <gtest/gtest.h>

#include "formats/HostAbuseScenario.h"
#include "formats/RawVst3Plugin.h"
#include "helpers/AllocationCounter.h"
#include "helpers/ExpectedLatency.h"
#include "helpers/ProcessorHarness.h"

#include <cmath>
#include <map>

namespace
{
using Audio = std::vector<std::vector<float>>;
using Change = HostAbuseScenario::Change;

/** What a host saw of one run of a scenario. */
struct Run
{
    Audio output;
    int latencyBefore = -1;
    int latencyAfter = -1;
    std::size_t allocationsAfterFirstBlock = 0;
    int nonFiniteSamples = 0;
};

std::vector<Change> changesOfBlock (const HostAbuseScenario& scenario, int block)
{
    std::vector<Change> changes;
    for (const auto& change : scenario.changes)
        if (change.block == block)
            changes.push_back (change);
    return changes;
}

/** Sends the scenario's blocks, taking input from `input` and writing the output of each block
    where it belongs. `processBlock (start, length, index)` processes one block and returns the
    allocations it made. */
template <typename ProcessBlock>
void sendBlocks (const HostAbuseScenario& scenario, Run& run, ProcessBlock&& processBlock)
{
    bool firstBlockDone = false;
    for (int start = 0, index = 0; start < scenario.numSamples; ++index)
    {
        const int length = std::min (scenario.blockLength (index), scenario.numSamples - start);
        const auto allocations = processBlock (start, length, index);
        if (firstBlockDone)
            run.allocationsAfterFirstBlock += allocations;
        firstBlockDone = firstBlockDone || length > 0;
        start += length;
    }

    for (const auto& channel : run.output)
        for (auto x : channel)
            if (! std::isfinite (x))
                ++run.nonFiniteSamples;
}

/** The processor in process, fed the same blocks. A block whose changes fall beyond its first
    announced-size piece is fed in those pieces, each after the changes that fall into it: what the
    wrapper does with such a block, and what a host keeping to its announcement would send. */
Run runInProcess (const HostAbuseScenario& scenario, const Audio& input)
{
    ProcessorHarness harness (scenario.channels);
    auto& processor = harness.processor;
    harness.prepare (scenario.sampleRate, scenario.announcedBlockSize);

    Run run;
    run.output = Audio (input.size(), std::vector<float> ((size_t) scenario.numSamples));
    run.latencyBefore = processor.getLatencySamples();
    bool hostBypassed = false;
    juce::AudioBuffer<float> storage (scenario.channels, 1);
    juce::MidiBuffer midi;

    const auto apply = [&] (const Change& change) {
        if (change.parameter == "host bypass")
            hostBypassed = change.normalisedValue >= 0.5f;
        else
            processor.getParameters().getParameter (change.parameter)->setValueNotifyingHost (change.normalisedValue);
    };

    sendBlocks (scenario, run, [&] (int start, int length, int index) {
        const auto changes = changesOfBlock (scenario, index);
        const int announced = scenario.announcedBlockSize;
        const bool cut = announced > 0 && std::any_of (changes.begin(), changes.end(), [&] (const Change& c) { return c.sampleOffset >= announced; });
        const int pieceLength = cut ? announced : std::max (length, 1);
        storage.setSize (scenario.channels, std::max (1, length), false, false, true);

        std::size_t allocations = 0;
        for (int pieceStart = 0; pieceStart < length || pieceStart == 0; pieceStart += pieceLength)
        {
            const int piece = std::min (pieceLength, length - pieceStart);
            const bool lastPiece = pieceStart + piece >= length;
            juce::AudioBuffer<float> block (storage.getArrayOfWritePointers(), scenario.channels, pieceStart, piece);
            for (int c = 0; c < scenario.channels; ++c)
                block.copyFrom (c, 0, input[(size_t) c].data() + start + pieceStart, piece);
            {
                ScopedAllocationCount counted;
                for (const auto& change : changes)
                    if ((pieceStart == 0 || change.sampleOffset >= pieceStart) && (lastPiece || change.sampleOffset < pieceStart + piece))
                        apply (change);
                if (hostBypassed)
                    processor.processBlockBypassed (block, midi);
                else
                    processor.processBlock (block, midi);
                allocations += counted.count();
            }
            for (int c = 0; c < scenario.channels; ++c)
                std::copy (block.getReadPointer (c), block.getReadPointer (c) + piece, run.output[(size_t) c].begin() + start + pieceStart);
            if (lastPiece)
                break;
        }
        return allocations;
    });

    run.latencyAfter = processor.getLatencySamples();
    return run;
}

/** The built bundle through the bare VST3 interfaces, every block sent whole with its changes at
    their sample offsets. */
Run runThroughVst3 (const HostAbuseScenario& scenario, const Audio& input)
{
    Run run;
    RawVst3Plugin plugin (ORVANE_TEST_BINARY);
    if (! plugin.getError().empty() || ! plugin.prepare (scenario.sampleRate, scenario.announcedBlockSize, scenario.channels))
    {
        ADD_FAILURE() << "cannot host the bundle: " << plugin.getError();
        return run;
    }

    const std::map<std::string, std::optional<Steinberg::Vst::ParamID>> ids {
        { "level", plugin.findParameter ("Level") },
        { "time", plugin.findParameter ("Time") },
        { "bypass", plugin.findParameter ("Bypass") },
        { "host bypass", plugin.findHostBypass() },
    };
    for (const auto& [name, id] : ids)
        if (! id.has_value())
        {
            ADD_FAILURE() << "the plug-in has no parameter for " << name;
            return run;
        }

    run.output = Audio (input.size(), std::vector<float> ((size_t) scenario.numSamples));
    run.latencyBefore = plugin.getLatencySamples();
    std::vector<RawVst3Plugin::ParameterPoint> points;
    points.reserve (scenario.changes.size());

    sendBlocks (scenario, run, [&] (int start, int length, int index) {
        points.clear();
        for (const auto& change : changesOfBlock (scenario, index))
            points.push_back ({ *ids.at (change.parameter), change.sampleOffset, change.normalisedValue });

        std::vector<const float*> in;
        std::vector<float*> out;
        for (int c = 0; c < scenario.channels; ++c)
        {
            in.push_back (input[(size_t) c].data() + start);
            out.push_back (run.output[(size_t) c].data() + start);
        }

        ScopedAllocationCount counted;
        const auto result = plugin.process (in.data(), out.data(), length, points);
        EXPECT_EQ (result, Steinberg::kResultTrue) << "block " << index << " of " << length << " samples";
        return counted.count();
    });

    run.latencyAfter = plugin.getLatencySamples();
    return run;
}

void expectHealthy (const Run& run, const HostAbuseScenario& scenario)
{
    EXPECT_EQ (run.nonFiniteSamples, 0);
    EXPECT_EQ (run.allocationsAfterFirstBlock, 0u);
    const int expected = expectedLatency::samplesAt (scenario.sampleRate);
    EXPECT_EQ (run.latencyBefore, expected);
    EXPECT_EQ (run.latencyAfter, expected);
}

void expectSameOutput (const Audio& actual, const Audio& expected)
{
    ASSERT_EQ (actual.size(), expected.size());
    for (size_t c = 0; c < expected.size(); ++c)
        for (size_t n = 0; n < expected[c].size(); ++n)
            ASSERT_EQ (actual[c][n], expected[c][n]) << "channel " << c << ", sample " << n;
}

/** Output samples [from, to) are the input `latency` samples earlier, bit for bit. */
void expectDelayedInput (const Audio& output, const Audio& input, int latency, int from, int to)
{
    for (size_t c = 0; c < input.size(); ++c)
        for (int n = std::max (from, latency); n < to; ++n)
            ASSERT_EQ (output[c][(size_t) n], input[c][(size_t) (n - latency)]) << "channel " << c << ", sample " << n;
}

HostAbuseScenario findScenario (const std::string& name)
{
    for (const auto& scenario : overlongBlockScenarios())
        if (scenario.name == name)
            return scenario;
    ADD_FAILURE() << "no scenario " << name;
    return {};
}
} // namespace

TEST (OverlongBlocks, ThroughVst3TheBundleSoundsLikeTheProcessorInProcess)
{
    for (const auto& scenario : overlongBlockScenarios())
    {
        SCOPED_TRACE (scenario.name);
        const auto input = makeNoise (scenario.channels, scenario.numSamples, 0.5f, scenario.channels + (int) scenario.sampleRate);

        const auto expected = runInProcess (scenario, input);
        expectHealthy (expected, scenario);
        const auto actual = runThroughVst3 (scenario, input);
        expectHealthy (actual, scenario);
        expectSameOutput (actual.output, expected.output);

        if (scenario.bypassedThroughout())
            expectDelayedInput (actual.output, input, actual.latencyAfter, 0, scenario.numSamples);
    }
}

TEST (OverlongBlocks, ChangesInsideAnOverlongBlockTakeEffectFromThePieceTheyFallInto)
{
    // Blocks 512, 4096, 4096, 512 (announced: 512). The second 4096 block turns the host's bypass
    // on at 1500 and off at 2100, and the plug-in's bypass on at 3000: so within it the pieces
    // [1024, 2048) and [2560, 4096) are bypassed and give exactly the delayed input.
    const auto scenario = findScenario ("changes at offsets inside 4096 blocks, stereo, 48 kHz");
    ASSERT_FALSE (scenario.changes.empty());
    const auto input = makeNoise (scenario.channels, scenario.numSamples, 0.5f, 11);
    const auto run = runThroughVst3 (scenario, input);
    expectHealthy (run, scenario);

    const int block2 = 512 + 4096;
    const int latency = run.latencyAfter;
    expectDelayedInput (run.output, input, latency, block2 + 1024, block2 + 2048);
    expectDelayedInput (run.output, input, latency, block2 + 2560, block2 + 4096);
    bool processedBetween = false;
    for (int n = block2 + 2048; n < block2 + 2560; ++n)
        processedBetween = processedBetween || ! juce::exactlyEqual (run.output[0][(size_t) n], input[0][(size_t) (n - latency)]);
    EXPECT_TRUE (processedBetween) << "the host's bypass did not end at the piece its change fell into";

    // The same changes all at the start of their blocks sound different: the offsets mattered.
    auto atBlockStarts = scenario;
    for (auto& change : atBlockStarts.changes)
        change.sampleOffset = 0;
    const auto early = runThroughVst3 (atBlockStarts, input);
    bool differs = false;
    for (size_t n = 0; n < input[0].size() && ! differs; ++n)
        differs = ! juce::exactlyEqual (early.output[0][n], run.output[0][n]);
    EXPECT_TRUE (differs);
}
