// The processor driven the way careless hosts drive it, in process where a test needs finer
// control than a VST3 host allows: every block length, rates from 8 to 384 kHz, layouts switched
// between preparations, parameters changed from two threads, the editor opened and closed while
// audio runs, many instances in parallel, and input at the edges of the number range.
//
// Every scenario checks the same four things: the output stays finite; processBlock allocates
// nothing after the instance's first block; the reported latency is the one the prepared rate
// calls for; and normal processing resumes afterwards. The last one needs care, because the chain
// holds slow gain stages with seconds of memory: an instance that has been through anything is
// never sample-for-sample the same as one that has not. So "resumes" is checked where the design
// makes it exact:
//   - bypass gives the input delayed by exactly the reported latency, through a delay line that
//     runs in every block; any lost, doubled or misplaced sample shows in it bit for bit;
//   - a full preparation (another rate, block size or channel count) resets every state, so an
//     abused instance and a fresh one, both prepared the same way, produce the same output.

#include <gtest/gtest.h>

#include "helpers/AllocationCounter.h"
#include "helpers/ExpectedLatency.h"
#include "helpers/ProcessorHarness.h"

#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <thread>

namespace
{
using Audio = std::vector<std::vector<float>>;

/** How a host cuts a stream into blocks: the length of block number `index` (0 is allowed). */
using BlockPlan = std::function<int (int index)>;

BlockPlan fixedBlocks (int length)
{
    return [length] (int) { return length; };
}

juce::AudioProcessor::BusesLayout layoutFor (int channels)
{
    const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    return layout;
}

/** A processor with a host's view of it: the layout, the last preparation, and what went wrong
    while it ran. Buffers are sized before each block is counted, so only the plug-in's own
    allocations land in the count. */
class HostSimulation
{
public:
    explicit HostSimulation (int numChannels = 2) { setChannels (numChannels); }

    void setChannels (int numChannels)
    {
        channels = numChannels;
        processor.setBusesLayout (layoutFor (numChannels));
    }

    void prepare (double rate, int blockSize)
    {
        sampleRate = rate;
        processor.setRateAndBufferSizeDetails (rate, blockSize);
        processor.prepareToPlay (rate, blockSize);
    }

    /** One host block, processed in place; `automation` (if given) runs first, on the same thread
        and inside the counted span, as a host delivers parameter changes with the audio. */
    void processBlock (juce::AudioBuffer<float>& block, bool hostBypassed = false, const std::function<void()>& automation = {})
    {
        juce::MidiBuffer midi;
        {
            ScopedAllocationCount allocations;
            if (automation)
                automation();
            if (hostBypassed)
                processor.processBlockBypassed (block, midi);
            else
                processor.processBlock (block, midi);
            if (blocksProcessed > 0)
                allocationsAfterFirstBlock += allocations.count();
        }
        // An empty block is no first block: the chain has nothing to process in it.
        if (block.getNumSamples() > 0)
            ++blocksProcessed;

        for (int c = 0; c < block.getNumChannels(); ++c)
            for (int i = 0; i < block.getNumSamples(); ++i)
                if (! std::isfinite (block.getSample (c, i)))
                    ++nonFiniteSamples;
    }

    /** Runs `input` through in blocks cut by `plan`; returns the output. `beforeBlock` (if given)
        is the automation for the block of that index. */
    Audio run (const Audio& input, const BlockPlan& plan, bool hostBypassed = false, const std::function<void (int)>& beforeBlock = {})
    {
        const int total = (int) input[0].size();
        Audio output (input.size(), std::vector<float> ((size_t) total));
        juce::AudioBuffer<float> storage ((int) input.size(), 1);
        for (int start = 0, index = 0; start < total || index == 0; ++index)
        {
            const int length = std::min (plan (index), total - start);
            storage.setSize ((int) input.size(), std::max (1, length), false, false, true);
            juce::AudioBuffer<float> block (storage.getArrayOfWritePointers(), storage.getNumChannels(), length);
            for (int c = 0; c < block.getNumChannels(); ++c)
                block.copyFrom (c, 0, input[(size_t) c].data() + start, length);
            if (beforeBlock)
                processBlock (block, hostBypassed, [&] { beforeBlock (index); });
            else
                processBlock (block, hostBypassed);
            for (int c = 0; c < block.getNumChannels(); ++c)
                std::copy (block.getReadPointer (c), block.getReadPointer (c) + length, output[(size_t) c].begin() + start);
            start += length;
        }
        return output;
    }

    void setParameter (const char* id, float plainValue)
    {
        auto* parameter = processor.getParameters().getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
    }

    /** Copies every parameter value of `other`, as a host restoring a session would. */
    void copyParametersFrom (HostSimulation& other)
    {
        for (const char* id : { "level", "time", "bypass" })
            processor.getParameters().getParameter (id)->setValueNotifyingHost (other.processor.getParameters().getParameter (id)->getValue());
    }

    OrvaneAudioProcessor processor;
    int channels = 2;
    double sampleRate = 0.0;
    int blocksProcessed = 0;
    std::size_t allocationsAfterFirstBlock = 0;
    int nonFiniteSamples = 0;
};

/** The checks every scenario shares: finite output and no allocation after the first block. */
void expectHealthy (const HostSimulation& host)
{
    EXPECT_EQ (host.nonFiniteSamples, 0);
    EXPECT_EQ (host.allocationsAfterFirstBlock, 0u);
}

void expectLatencyMatchesTheRate (const HostSimulation& host)
{
    EXPECT_EQ (host.processor.getLatencySamples(), expectedLatency::samplesAt (host.sampleRate)) << "at " << host.sampleRate << " Hz";
}

/** With bypass on (the plug-in's parameter, or the host's own bypass when `viaHost`), the output is
    the input delayed by exactly the reported latency: checked bit for bit after the first `latency`
    samples (before them the delay line may still hold older audio). */
void expectBypassGivesTheDelayedInput (HostSimulation& host, const BlockPlan& plan, bool viaHost = false)
{
    if (! viaHost)
        host.setParameter ("bypass", 1.0f);
    const int latency = host.processor.getLatencySamples();
    const auto tail = makeNoise (host.channels, latency + 1000, 0.5f, 4242);
    const auto output = host.run (tail, plan, viaHost);
    if (! viaHost)
        host.setParameter ("bypass", 0.0f);

    for (int c = 0; c < host.channels; ++c)
        for (int n = latency; n < (int) tail[0].size(); ++n)
            ASSERT_EQ (output[(size_t) c][(size_t) n], tail[(size_t) c][(size_t) (n - latency)]) << "channel " << c << ", sample " << n;
}

/** Re-prepares the abused instance for (rate, blockSize) and compares what it makes of a noise tail
    with a fresh instance with the same parameters that went through a different full preparation
    first (so that both have passed the one-off shift of the engine's operating point, which only
    the first preparation of an instance makes). The abused instance's last preparation must differ
    from (rate, blockSize, its channels), so that this one is a full preparation too. */
void expectFullPreparationForgetsTheAbuse (HostSimulation& abused, double rate, int blockSize)
{
    HostSimulation fresh (abused.channels);
    fresh.copyParametersFrom (abused);
    fresh.prepare (juce::exactlyEqual (rate, 44100.0) ? 48000.0 : 44100.0, 256);
    fresh.prepare (rate, blockSize);
    abused.prepare (rate, blockSize);
    expectLatencyMatchesTheRate (abused);

    const auto tail = makeNoise (abused.channels, (int) (rate * 0.25), 0.5f, 777);
    const auto expected = fresh.run (tail, fixedBlocks (blockSize));
    const auto actual = abused.run (tail, fixedBlocks (blockSize));
    for (int c = 0; c < abused.channels; ++c)
        for (size_t n = 0; n < tail[0].size(); ++n)
            ASSERT_EQ (actual[(size_t) c][n], expected[(size_t) c][n]) << "channel " << c << ", sample " << n;
}
} // namespace

TEST (HostAbuseInProcess, OversamplingLatencyOfTheExpectedLatencyTableIsJucesOwn)
{
    for (int stages : { 1, 2 })
    {
        juce::dsp::Oversampling<float> oversampler (2);
        for (int k = 0; k < stages; ++k)
            oversampler.addOversamplingStage (juce::dsp::Oversampling<float>::filterHalfBandFIREquiripple,
                                              k == 0 ? 0.05f : 0.1f, -90.0f + 10.0f * (float) k,
                                              k == 0 ? 0.06f : 0.12f, -75.0f + 10.0f * (float) k);
        EXPECT_DOUBLE_EQ (expectedLatency::oversamplingLatencySamples (stages), (double) oversampler.getLatencyInSamples()) << stages;
    }
}

namespace
{
constexpr int primes[] = { 2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37, 41, 43, 47, 53, 59, 61, 67, 71, 73, 79, 83, 89, 97, 101, 127, 251, 257, 509, 521, 1021 };

constexpr int longerThanAnnounced[] = { 1000, 64, 4097, 65, 0, 129 };

struct BlockPlanCase
{
    const char* name;
    int channels;
    int announcedBlockSize;
    BlockPlan plan;
    int numSamples = 12000;
};

std::vector<BlockPlanCase> blockPlanCases()
{
    return {
        { "empty blocks between short ones", 2, 256, [] (int i) { return i % 2 == 0 ? 0 : 1 + (i * 7919) % 97; } },
        { "single samples", 2, 512, fixedBlocks (1), 2400 }, // each call carries the chain's whole per-block cost
        { "prime lengths", 2, 1024, [] (int i) { return primes[(size_t) i % std::size (primes)]; } },
        { "prime lengths, mono", 1, 1024, [] (int i) { return primes[(size_t) (i * 7) % std::size (primes)]; } },
        { "longer than announced", 2, 64, [] (int i) { return longerThanAnnounced[(size_t) i % std::size (longerThanAnnounced)]; } },
        { "a new length every call", 2, 512, [] (int i) { return (int) (((unsigned) i * 2654435761u >> 7) % 1500u); } },
    };
}
} // namespace

TEST (HostAbuseInProcess, EveryBlockLengthGivesTheOutputOfTheAnnouncedBlockSize)
{
    // Splitting a stream differently changes only when the slow gain stages take their per-block
    // steps; those move by at most a few tenths of a dB per second, so the outputs agree closely
    // (measured: up to 4e-4 on noise of 0.5 peak, about -62 dB; allowed: 1e-3). A lost, doubled or
    // misplaced sample would differ by the signal itself.
    constexpr double rate = 48000.0;
    for (const auto& c : blockPlanCases())
    {
        SCOPED_TRACE (c.name);
        HostSimulation reference (c.channels);
        reference.prepare (rate, c.announcedBlockSize);
        HostSimulation abused (c.channels);
        abused.prepare (rate, c.announcedBlockSize);
        expectLatencyMatchesTheRate (abused);

        const auto input = makeNoise (c.channels, c.numSamples, 0.5f, 31);
        const auto expected = reference.run (input, fixedBlocks (c.announcedBlockSize));
        const auto actual = abused.run (input, c.plan);
        expectHealthy (abused);

        float worst = 0.0f;
        for (int ch = 0; ch < c.channels; ++ch)
            for (size_t n = 0; n < input[0].size(); ++n)
                worst = std::max (worst, std::abs (actual[(size_t) ch][n] - expected[(size_t) ch][n]));
        EXPECT_LT (worst, 1.0e-3f);

        expectBypassGivesTheDelayedInput (abused, c.plan);
        expectBypassGivesTheDelayedInput (abused, c.plan, true);
        expectHealthy (abused);
        expectFullPreparationForgetsTheAbuse (abused, 44100.0, 300);
    }
}

TEST (HostAbuseInProcess, EveryRateFrom8To384kHzAndJumpsBetweenThemWithoutReleasingResources)
{
    // Up through every rate, then jumps across the oversampling boundaries (80 and 160 kHz) in
    // both directions; the host never calls releaseResources in between.
    const double rates[] = { 8000.0, 11025.0, 22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0, 384000.0,
                             8000.0, 384000.0, 11025.0, 192000.0, 22050.0, 96000.0, 44100.0, 176400.0, 48000.0, 88200.0 };
    const BlockPlan plan = [] (int i) { return 1 + (i * 389) % 480; };

    HostSimulation host;
    for (double rate : rates)
    {
        SCOPED_TRACE (rate);
        host.prepare (rate, 480);
        expectLatencyMatchesTheRate (host);
        host.run (makeNoise (2, (int) (rate * 0.04), 0.5f, (int) rate), plan);
        expectHealthy (host);
    }

    expectBypassGivesTheDelayedInput (host, plan);
    expectFullPreparationForgetsTheAbuse (host, 96000.0, 480);
    expectHealthy (host);
}

TEST (HostAbuseInProcess, MonoAndStereoLayoutsSwitchedBetweenPreparations)
{
    const struct
    {
        int channels;
        double rate;
        int blockSize;
    } steps[] = { { 2, 48000.0, 512 }, { 1, 48000.0, 512 }, { 2, 48000.0, 512 }, { 1, 44100.0, 64 },
                  { 2, 96000.0, 1000 }, { 1, 8000.0, 17 }, { 2, 384000.0, 128 }, { 1, 192000.0, 128 } };

    HostSimulation host;
    for (const auto& step : steps)
    {
        SCOPED_TRACE (juce::String (step.channels) + " channel(s) at " + juce::String (step.rate));
        host.setChannels (step.channels);
        host.prepare (step.rate, step.blockSize);
        EXPECT_EQ (host.processor.getTotalNumInputChannels(), step.channels);
        expectLatencyMatchesTheRate (host);
        host.run (makeNoise (step.channels, (int) (step.rate * 0.05), 0.5f, step.channels), [&] (int i) { return i % 3 == 2 ? step.blockSize : i * 7 % step.blockSize; });
        expectHealthy (host);
        expectBypassGivesTheDelayedInput (host, fixedBlocks (step.blockSize));
    }

    // Back to stereo after mono, and to mono after stereo, each compared with a fresh instance.
    host.setChannels (2);
    expectFullPreparationForgetsTheAbuse (host, 48000.0, 512);
    host.setChannels (1);
    expectFullPreparationForgetsTheAbuse (host, 44100.0, 256);
    expectHealthy (host);
}

TEST (HostAbuseInProcess, ParameterChangesFromTheMessageThreadRaceAutomationOnTheAudioThread)
{
    HostSimulation host;
    host.prepare (48000.0, 256);
    expectLatencyMatchesTheRate (host);

    // The audio thread gets automation of level and time with its blocks (as a VST3 host delivers
    // it, inside the process call, so it is counted with the block); meanwhile this thread, the
    // message thread, moves all three parameters as fast as it can.
    const auto input = makeNoise (2, 256 * 300, 0.5f, 3);
    std::atomic<bool> audioDone { false };
    std::atomic<int> blocksDone { 0 };
    std::thread audio ([&] {
        host.run (input, fixedBlocks (256), false, [&] (int i) {
            host.setParameter ("level", -36.0f + (float) (i % 221) * 0.1f);
            if (i % 3 == 0)
                host.setParameter ("time", 10.0f + (float) (i % 290));
            blocksDone = i;
        });
        audioDone = true;
    });

    int changesWhileAudioRan = 0;
    for (int i = 0; ! audioDone; ++i)
    {
        host.setParameter ("level", -14.0f - (float) (i % 220) * 0.1f);
        host.setParameter ("time", 300.0f - (float) (i % 290));
        host.setParameter ("bypass", (float) (i % 2));
        if (blocksDone > 0 && ! audioDone)
            ++changesWhileAudioRan;
    }
    audio.join();
    expectHealthy (host);
    EXPECT_GT (changesWhileAudioRan, 0);

    // Whatever interleaving happened, the last change of each parameter is the one the chain runs with.
    host.setParameter ("level", -18.0f);
    host.setParameter ("time", 100.0f);
    host.setParameter ("bypass", 0.0f);
    const auto& chain = host.processor.getSignalChain();
    EXPECT_FLOAT_EQ (chain.getLevelDb(), -18.0f);
    EXPECT_EQ (chain.getBypassed(), 0);
    EXPECT_NEAR (chain.getTimeCoefficient(), 1.0 - std::exp (-1.0 / (0.1 * 48000.0)), 1.0e-7);

    expectBypassGivesTheDelayedInput (host, fixedBlocks (256));
    expectFullPreparationForgetsTheAbuse (host, 44100.0, 256);
    expectHealthy (host);
}

namespace
{
/** Opens and closes the editor six times on this (the message) thread while another thread
    processes audio without pause, optionally with automation of `level` in every eighth block.
    Each editor lives until the audio thread has processed blocks during its life, and long enough
    for its 16 ms timer to read the meters a few times. */
void openAndCloseEditorsWhileAudioRuns (HostSimulation& host, bool withAutomation)
{
    std::atomic<bool> stop { false };
    std::atomic<int> blocksDone { 0 };
    std::thread audio ([&] {
        juce::AudioBuffer<float> block (2, 256);
        juce::Random random (5);
        for (int i = 0; ! stop; ++i)
        {
            for (int c = 0; c < 2; ++c)
                for (int n = 0; n < 256; ++n)
                    block.setSample (c, n, random.nextFloat() - 0.5f);
            host.processBlock (block, false, [&] {
                if (withAutomation && i % 8 == 0)
                    host.setParameter ("level", -30.0f + (float) (i % 16));
            });
            ++blocksDone;
        }
    });

    for (int round = 0; round < 6; ++round)
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (host.processor.createEditorIfNeeded());
        if (editor == nullptr)
        {
            ADD_FAILURE() << "no editor";
            break;
        }
        editor->setVisible (true);
        const int blocksAtOpen = blocksDone;
        for (int wait = 0; wait < 200 && blocksDone < blocksAtOpen + 8; ++wait)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (40);
        EXPECT_GE (blocksDone, blocksAtOpen + 8);
        editor.reset();
    }
    stop = true;
    audio.join();
}
} // namespace

TEST (HostAbuseInProcess, EditorOpenedAndClosedOnTheMessageThreadWhileAudioRunsOnAnotherThread)
{
    // The editor's timer reads the meters and, on its first tick after a preparation, resets the
    // knobs (level, time, bypass) from the message thread, all while the audio thread processes.
    HostSimulation host;
    host.prepare (48000.0, 256);
    expectLatencyMatchesTheRate (host);
    openAndCloseEditorsWhileAudioRuns (host, false);
    expectHealthy (host);

    expectBypassGivesTheDelayedInput (host, fixedBlocks (256));
    expectFullPreparationForgetsTheAbuse (host, 44100.0, 256);
    expectHealthy (host);
}

TEST (HostAbuseInProcess, EditorOpenWhileAutomationArrivesOnTheAudioThread)
{
    HostSimulation host;
    host.prepare (48000.0, 256);
    expectLatencyMatchesTheRate (host);
    openAndCloseEditorsWhileAudioRuns (host, true);
    expectHealthy (host);

    expectBypassGivesTheDelayedInput (host, fixedBlocks (256));
    expectFullPreparationForgetsTheAbuse (host, 44100.0, 256);
    expectHealthy (host);
}

TEST (HostAbuseInProcess, ParallelInstancesInTheirOwnThreadsMatchASingleInstanceBitForBit)
{
    // Four instances in four threads, two of each of two set-ups (stereo at 48 kHz with four times
    // oversampling, mono at 96 kHz with two), each with the same automation as its single-thread
    // reference. Anything shared between instances (a static table, a global, a framework
    // singleton written while processing) would make them differ.
    struct Setup
    {
        int channels;
        double rate;
        int blockSize;
    };
    const Setup setups[] = { { 2, 48000.0, 512 }, { 1, 96000.0, 300 } };
    constexpr int numInstances = 4;

    const BlockPlan plan = [] (int i) { return 1 + (i * 613) % 700; };
    const auto automationFor = [] (HostSimulation& host) {
        return [&host] (int i) {
            if (i % 10 == 0)
                host.setParameter ("level", -36.0f + (float) (i % 23));
            if (i % 15 == 0)
                host.setParameter ("time", 10.0f + (float) (i % 200));
        };
    };
    const auto inputFor = [] (const Setup& setup) { return makeNoise (setup.channels, (int) (setup.rate * 0.4), 0.7f, setup.channels); };

    std::vector<Audio> expected;
    for (const auto& setup : setups)
    {
        HostSimulation single (setup.channels);
        single.prepare (setup.rate, setup.blockSize);
        expected.push_back (single.run (inputFor (setup), plan, false, automationFor (single)));
    }

    std::vector<std::unique_ptr<HostSimulation>> instances;
    for (int k = 0; k < numInstances; ++k)
    {
        const auto& setup = setups[k % 2];
        instances.push_back (std::make_unique<HostSimulation> (setup.channels));
        instances.back()->prepare (setup.rate, setup.blockSize);
        expectLatencyMatchesTheRate (*instances.back());
    }

    std::vector<Audio> outputs ((size_t) numInstances);
    std::atomic<int> started { 0 };
    std::vector<std::thread> threads;
    for (int k = 0; k < numInstances; ++k)
        threads.emplace_back ([&, k] {
            const auto input = inputFor (setups[k % 2]);
            ++started;
            while (started < numInstances)
                std::this_thread::yield();
            auto& host = *instances[(size_t) k];
            outputs[(size_t) k] = host.run (input, plan, false, automationFor (host));
        });
    for (auto& thread : threads)
        thread.join();

    for (int k = 0; k < numInstances; ++k)
    {
        SCOPED_TRACE ("instance " + juce::String (k));
        expectHealthy (*instances[(size_t) k]);
        const auto& reference = expected[(size_t) k % 2];
        ASSERT_EQ (outputs[(size_t) k].size(), reference.size());
        for (size_t c = 0; c < reference.size(); ++c)
            for (size_t n = 0; n < reference[c].size(); ++n)
                ASSERT_EQ (outputs[(size_t) k][c][n], reference[c][n]) << "channel " << c << ", sample " << n;
    }
}

namespace
{
/** A signal as a function of channel and sample index. */
using Generator = std::function<float (int channel, int n)>;

Audio generate (int channels, int samples, const Generator& generator)
{
    Audio audio ((size_t) channels, std::vector<float> ((size_t) samples));
    for (int c = 0; c < channels; ++c)
        for (int n = 0; n < samples; ++n)
            audio[(size_t) c][(size_t) n] = generator (c, n);
    return audio;
}

float peakOf (const Audio& audio)
{
    float peak = 0.0f;
    for (const auto& channel : audio)
        for (auto x : channel)
            peak = std::max (peak, std::abs (x));
    return peak;
}

Generator square (float amplitude, int periodSamples)
{
    return [=] (int channel, int n) {
        // The right channel runs a quarter period later, so mid and side both carry the wave.
        const int phase = (n + channel * periodSamples / 4) % periodSamples;
        return phase < periodSamples / 2 ? amplitude : -amplitude;
    };
}
} // namespace

TEST (HostAbuseInProcess, DenormalInputIsProcessedAsSilence)
{
    // Subnormal numbers from the smallest to just below the normal range, both signs, on both
    // channels: the processor runs with denormals treated as zero, so its output must be exactly
    // that of silence (and it must not carry them into its state).
    const float denormals[] = { 1.4e-45f, -1.0e-39f, 5.0e-39f, -1.1e-38f, 3.0e-42f };
    const auto input = generate (2, 24000, [&] (int c, int n) { return denormals[(size_t) (n + c) % std::size (denormals)]; });
    const Audio silence (2, std::vector<float> (24000, 0.0f));

    HostSimulation reference;
    reference.prepare (48000.0, 512);
    HostSimulation host;
    host.prepare (48000.0, 512);
    expectLatencyMatchesTheRate (host);

    const auto expected = reference.run (silence, fixedBlocks (512));
    const auto actual = host.run (input, fixedBlocks (512));
    expectHealthy (host);
    for (int c = 0; c < 2; ++c)
        for (size_t n = 0; n < expected[0].size(); ++n)
            ASSERT_EQ (actual[(size_t) c][n], expected[(size_t) c][n]) << "channel " << c << ", sample " << n;

    // Then normal audio: the same output as the instance that only ever saw silence.
    const auto music = makeNoise (2, 24000, 0.5f, 8);
    const auto expectedAfter = reference.run (music, fixedBlocks (512));
    const auto actualAfter = host.run (music, fixedBlocks (512));
    for (int c = 0; c < 2; ++c)
        for (size_t n = 0; n < music[0].size(); ++n)
            ASSERT_EQ (actualAfter[(size_t) c][n], expectedAfter[(size_t) c][n]) << "channel " << c << ", sample " << n;
    expectHealthy (host);
}

TEST (HostAbuseInProcess, SquareWavesAtAndFarAboveFullScale)
{
    const struct
    {
        const char* name;
        float amplitude;
        int periodSamples;
    } cases[] = {
        { "full scale, 50 Hz", 1.0f, 960 },
        { "full scale, at the Nyquist frequency", 1.0f, 2 },
        { "full scale, 12 kHz", 1.0f, 4 },
        { "12 dB over full scale, 1 kHz", 3.98f, 48 },
        { "60 dB over full scale, 100 Hz", 1000.0f, 480 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        HostSimulation host;
        host.prepare (48000.0, 512);
        expectLatencyMatchesTheRate (host);
        host.setParameter ("level", -14.0f);
        host.setParameter ("time", 10.0f);

        const auto input = generate (2, 48000, square (c.amplitude, c.periodSamples));
        const auto output = host.run (input, [] (int i) { return 1 + (i * 149) % 600; });
        expectHealthy (host);

        // The dry path carries the input at unity, the square's edges ring in the equaliser's
        // peaking bands and the wet path adds a compressed copy at -14 dB: the output peaks at up
        // to 1.75 times the input's (measured). A gain stage running away breaks twice that.
        EXPECT_LT (peakOf (output), 2.0f * c.amplitude);

        expectBypassGivesTheDelayedInput (host, fixedBlocks (512));
        expectFullPreparationForgetsTheAbuse (host, 44100.0, 256);
        expectHealthy (host);
    }
}

TEST (HostAbuseInProcess, NonFiniteInputNeitherEscapesNorPoisonsTheChain)
{

    // A burst of NaN or infinity in an otherwise normal stream. The output must be finite at once
    // and throughout; a few seconds later it must be what the same stream with the burst replaced
    // by silence gives: a NaN carries no signal, so silence is its honest stand-in, and the slow
    // gain stages have had time to forget the difference. Then bypass must give the delayed input
    // bit for bit (its delay line healed) and a full preparation must forget everything.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    enum class Path { processed, bypassParameter, hostBypass };
    const struct
    {
        const char* name;
        int channels;
        float value;
        int channelMask; // bit c set: channel c gets the burst
        int burstLength;
        bool alternateSign;
        Path path;
    } cases[] = {
        { "one NaN sample on the left", 2, nan, 1, 1, false, Path::processed },
        { "a block of +infinity on both channels", 2, inf, 3, 512, false, Path::processed },
        { "-infinity on the right for 10 ms", 2, -inf, 2, 480, false, Path::processed },
        { "infinity of alternating sign on both channels", 2, inf, 3, 1000, true, Path::processed },
        { "NaN in mono for 100 ms", 1, nan, 1, 4800, false, Path::processed },
        { "NaN while the bypass parameter is on", 2, nan, 3, 700, false, Path::bypassParameter },
        { "infinity through the host's bypass", 2, inf, 3, 700, false, Path::hostBypass },
    };

    constexpr double rate = 48000.0;
    constexpr int burstStart = 12000;
    constexpr int total = 120000;
    constexpr int compareFrom = total - 24000; // the last half second

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto clean = makeNoise (c.channels, total, 0.5f, 21);
        auto withBurst = clean;
        auto withSilence = clean;
        for (int ch = 0; ch < c.channels; ++ch)
            if ((c.channelMask >> ch) & 1)
                for (int n = burstStart; n < burstStart + c.burstLength; ++n)
                {
                    withBurst[(size_t) ch][(size_t) n] = c.alternateSign && n % 2 != 0 ? -c.value : c.value;
                    withSilence[(size_t) ch][(size_t) n] = 0.0f;
                }

        HostSimulation reference (c.channels);
        reference.prepare (rate, 512);
        HostSimulation host (c.channels);
        host.prepare (rate, 512);
        if (c.path == Path::bypassParameter)
        {
            reference.setParameter ("bypass", 1.0f);
            host.setParameter ("bypass", 1.0f);
        }
        const bool hostBypass = c.path == Path::hostBypass;
        const auto expected = reference.run (withSilence, fixedBlocks (512), hostBypass);
        const auto actual = host.run (withBurst, fixedBlocks (512), hostBypass);
        expectHealthy (host);

        double differenceEnergy = 0.0, referenceEnergy = 0.0;
        for (int ch = 0; ch < c.channels; ++ch)
            for (int n = compareFrom; n < total; ++n)
            {
                const double e = expected[(size_t) ch][(size_t) n];
                const double a = actual[(size_t) ch][(size_t) n];
                differenceEnergy += (a - e) * (a - e);
                referenceEnergy += e * e;
            }
        EXPECT_LT (differenceEnergy, 1.0e-4 * referenceEnergy) << "the output has not come back (-40 dB) to that of the healed stream";

        host.setParameter ("bypass", 0.0f);
        expectBypassGivesTheDelayedInput (host, fixedBlocks (512));
        expectFullPreparationForgetsTheAbuse (host, 44100.0, 256);
        expectHealthy (host);
    }
}

TEST (HostAbuseInProcess, PreparationWithoutABlockSizeThenAudio)
{

    // Some hosts announce no block size (0) before they know it, then send audio anyway. The
    // processor must keep working with what it has: finite output, no allocation, the latency of
    // its rate and an exact bypass; a later complete preparation then behaves as any other.
    HostSimulation host;
    host.prepare (48000.0, 512);
    host.run (makeNoise (2, 4800, 0.5f, 1), fixedBlocks (512));
    host.prepare (48000.0, 0);
    expectLatencyMatchesTheRate (host);
    host.run (makeNoise (2, 4800, 0.5f, 2), [] (int i) { return 1 + (i * 389) % 700; });
    expectHealthy (host);
    expectBypassGivesTheDelayedInput (host, fixedBlocks (256));

    expectFullPreparationForgetsTheAbuse (host, 44100.0, 256);
    expectHealthy (host);
}
