// The built bundle, loaded through JUCE's VST3 hosting (the path a DAW takes), driven the way
// careless hosts drive it: blocks of every length up to the announced one, rates from 8 to
// 384 kHz and jumps between them, layouts switched between preparations, parameters changed from
// the message thread while automation arrives with the audio, many instances in parallel, and
// input at the edges of the number range. Blocks longer than announced are among the lengths: a
// VST3 host must not send them, but some do, and JUCE's hosting passes them on unchanged (the
// wrapper's patch in scripts/juce-patches/ makes the plug-in survive them; tests/formats/ compares
// them with the processor in process and sends parameter changes inside them).
//
// Each scenario checks that the output stays finite, that nothing allocates on the audio thread
// after the first block (the count is per thread, so it covers the hosting layer, the wrapper and
// the plug-in running inside the process call), that the latency the host receives matches the
// prepared rate, and that normal processing resumes: bypass gives the input delayed by exactly
// the latency, and after a full preparation the abused instance sounds exactly like a fresh one
// (the chain's slow gain stages keep seconds of memory otherwise; a full preparation resets them).

#include <gtest/gtest.h>

#include "helpers/AllocationCounter.h"
#include "helpers/ExpectedLatency.h"
#include "helpers/TestSignals.h"
#include "host/HostedPlugin.h"

#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <thread>

namespace
{
using Audio = std::vector<std::vector<float>>;
using BlockPlan = std::function<int (int index)>;

BlockPlan fixedBlocks (int length)
{
    return [length] (int) { return length; };
}

Audio noise (int channels, int samples, double amplitude, int seed)
{
    Audio audio;
    for (int c = 0; c < channels; ++c)
        audio.push_back (TestSignals::noise (amplitude, samples, seed * 7 + c));
    return audio;
}

juce::AudioProcessor::BusesLayout layoutFor (int channels)
{
    const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    return layout;
}

/** One hosted instance with a host's view of it: its layout, its last preparation and what went
    wrong while it ran. Message-thread calls (preparation, layout) come from the test's main thread. */
class HostedInstance
{
public:
    explicit HostedInstance (int numChannels = 2)
    {
        juce::String error;
        instance = host::loadPlugin (juce::File (ORVANE_TEST_BUNDLE), 48000.0, 512, error).instance;
        EXPECT_NE (instance, nullptr) << error;
        if (instance != nullptr && numChannels != 2)
            setChannels (numChannels);
    }

    bool isLoaded() const { return instance != nullptr; }

    /** A VST3 host may change bus arrangements only while the plug-in is inactive. */
    void setChannels (int numChannels)
    {
        instance->releaseResources();
        EXPECT_TRUE (instance->setBusesLayout (layoutFor (numChannels)));
        channels = numChannels;
    }

    /** Prepares and runs the message loop until the latency the plug-in reports has arrived. */
    void prepare (double rate, int blockSize)
    {
        sampleRate = rate;
        instance->prepareToPlay (rate, blockSize);
        const int expected = expectedLatency::samplesAt (rate);
        for (int i = 0; i < 200 && instance->getLatencySamples() != expected; ++i)
            host::pumpMessages (5);
    }

    void expectLatencyMatchesTheRate() const
    {
        EXPECT_EQ (instance->getLatencySamples(), expectedLatency::samplesAt (sampleRate)) << "at " << sampleRate << " Hz";
    }

    juce::AudioProcessorParameter& parameter (const char* id)
    {
        auto* found = host::findParameter (*instance, id);
        EXPECT_NE (found, nullptr) << id;
        return *found;
    }

    /** One host block in place; `automation` runs first inside the counted span, as a host hands
        parameter changes to the plug-in inside the process call. */
    void processBlock (juce::AudioBuffer<float>& block, const std::function<void()>& automation = {})
    {
        juce::MidiBuffer midi;
        {
            ScopedAllocationCount allocations;
            if (automation)
                automation();
            instance->processBlock (block, midi);
            if (blocksProcessed > 0)
                allocationsAfterFirstBlock += allocations.count();
        }
        if (block.getNumSamples() > 0)
            ++blocksProcessed;

        for (int c = 0; c < block.getNumChannels(); ++c)
            for (int i = 0; i < block.getNumSamples(); ++i)
                if (! std::isfinite (block.getSample (c, i)))
                    ++nonFiniteSamples;
    }

    /** Runs `input` through in blocks cut by `plan`; `beforeBlock` is the automation of each block. */
    Audio run (const Audio& input, const BlockPlan& plan, const std::function<void (int)>& beforeBlock = {})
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
                processBlock (block, [&] { beforeBlock (index); });
            else
                processBlock (block);
            for (int c = 0; c < block.getNumChannels(); ++c)
                std::copy (block.getReadPointer (c), block.getReadPointer (c) + length, output[(size_t) c].begin() + start);
            start += length;
        }
        return output;
    }

    std::unique_ptr<juce::AudioPluginInstance> instance;
    int channels = 2;
    double sampleRate = 0.0;
    int blocksProcessed = 0;
    std::size_t allocationsAfterFirstBlock = 0;
    int nonFiniteSamples = 0;
};

void expectHealthy (const HostedInstance& hosted)
{
    EXPECT_EQ (hosted.nonFiniteSamples, 0);
    EXPECT_EQ (hosted.allocationsAfterFirstBlock, 0u);
}

/** With the plug-in's bypass on, the output is the input delayed by exactly the latency the host
    was told, bit for bit once the delay line has been refilled. */
void expectBypassGivesTheDelayedInput (HostedInstance& hosted, const BlockPlan& plan)
{
    hosted.parameter ("bypass").setValue (1.0f);
    const int latency = hosted.instance->getLatencySamples();
    const auto tail = noise (hosted.channels, latency + 1000, 0.5, 4242);
    const auto output = hosted.run (tail, plan);
    hosted.parameter ("bypass").setValue (0.0f);

    for (int c = 0; c < hosted.channels; ++c)
        for (int n = latency; n < (int) tail[0].size(); ++n)
            ASSERT_EQ (output[(size_t) c][(size_t) n], tail[(size_t) c][(size_t) (n - latency)]) << "channel " << c << ", sample " << n;
}

/** Re-prepares the abused instance and compares it with a fresh one carrying the same parameter
    values that went through another full preparation first (both then have the one-off shift of
    the engine's operating point behind them). The abused instance's last preparation must differ
    from (rate, blockSize), so that this one is a full preparation too. */
void expectFullPreparationForgetsTheAbuse (HostedInstance& abused, double rate, int blockSize)
{
    HostedInstance fresh (abused.channels);
    ASSERT_TRUE (fresh.isLoaded());
    for (const char* id : { "level", "time", "bypass" })
        fresh.parameter (id).setValue (abused.parameter (id).getValue());
    fresh.prepare (juce::exactlyEqual (rate, 44100.0) ? 48000.0 : 44100.0, 256);
    fresh.prepare (rate, blockSize);
    abused.prepare (rate, blockSize);
    abused.expectLatencyMatchesTheRate();

    const auto tail = noise (abused.channels, (int) (rate * 0.25), 0.5, 777);
    const auto expected = fresh.run (tail, fixedBlocks (blockSize));
    const auto actual = abused.run (tail, fixedBlocks (blockSize));
    for (int c = 0; c < abused.channels; ++c)
        for (size_t n = 0; n < tail[0].size(); ++n)
            ASSERT_EQ (actual[(size_t) c][n], expected[(size_t) c][n]) << "channel " << c << ", sample " << n;
}

constexpr int primes[] = { 2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37, 41, 43, 47, 53, 59, 61, 67, 71, 73, 79, 83, 89, 97, 101, 127, 251, 257, 509 };

constexpr int longerThanAnnounced[] = { 512, 513, 0, 4096, 1, 1536, 511 };
} // namespace

TEST (HostAbuse, EveryBlockLengthGivesTheOutputOfTheAnnouncedBlockSize)
{
    // Splitting the stream differently changes only when the slow gain stages take their
    // per-block steps (a few tenths of a dB per second at most): the outputs agree to about -62 dB
    // (measured in process: up to 4e-4 on noise of 0.5 peak; allowed: 1e-3).
    const struct
    {
        const char* name;
        BlockPlan plan;
        int numSamples;
    } cases[] = {
        { "empty blocks between short ones", [] (int i) { return i % 2 == 0 ? 0 : 1 + (i * 7919) % 97; }, 12000 },
        { "single samples", fixedBlocks (1), 2400 },
        { "prime lengths", [] (int i) { return primes[(size_t) i % std::size (primes)]; }, 12000 },
        { "a new length every call", [] (int i) { return (int) (((unsigned) i * 2654435761u >> 7) % 513u); }, 12000 },
        { "longer than announced", [] (int i) { return longerThanAnnounced[(size_t) i % std::size (longerThanAnnounced)]; }, 24000 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        HostedInstance reference;
        HostedInstance abused;
        ASSERT_TRUE (reference.isLoaded() && abused.isLoaded());
        reference.prepare (48000.0, 512);
        abused.prepare (48000.0, 512);
        abused.expectLatencyMatchesTheRate();

        const auto input = noise (2, c.numSamples, 0.5, 31);
        const auto expected = reference.run (input, fixedBlocks (512));
        const auto actual = abused.run (input, c.plan);
        expectHealthy (abused);

        float worst = 0.0f;
        for (int ch = 0; ch < 2; ++ch)
            for (size_t n = 0; n < input[0].size(); ++n)
                worst = std::max (worst, std::abs (actual[(size_t) ch][n] - expected[(size_t) ch][n]));
        EXPECT_LT (worst, 1.0e-3f);

        expectBypassGivesTheDelayedInput (abused, c.plan);
        expectFullPreparationForgetsTheAbuse (abused, 44100.0, 300);
        expectHealthy (abused);
    }
}

TEST (HostAbuse, EveryRateFrom8To384kHzAndJumpsBetweenThem)
{
    // The host prepares again at each rate without calling releaseResources itself (JUCE's VST3
    // hosting deactivates and reactivates the plug-in around the new set-up, as the VST3 contract asks).
    const double rates[] = { 8000.0, 11025.0, 22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0, 384000.0,
                             8000.0, 384000.0, 11025.0, 192000.0, 22050.0, 96000.0, 44100.0, 176400.0, 48000.0, 88200.0 };
    const BlockPlan plan = [] (int i) { return 1 + (i * 389) % 480; };

    HostedInstance hosted;
    ASSERT_TRUE (hosted.isLoaded());
    for (double rate : rates)
    {
        SCOPED_TRACE (rate);
        hosted.prepare (rate, 480);
        hosted.expectLatencyMatchesTheRate();
        hosted.run (noise (2, (int) (rate * 0.04), 0.5, (int) rate), plan);
        expectHealthy (hosted);
    }

    expectBypassGivesTheDelayedInput (hosted, plan);
    expectFullPreparationForgetsTheAbuse (hosted, 96000.0, 480);
    expectHealthy (hosted);
}

TEST (HostAbuse, MonoAndStereoLayoutsSwitchedBetweenPreparations)
{
    const struct
    {
        int channels;
        double rate;
        int blockSize;
    } steps[] = { { 2, 48000.0, 512 }, { 1, 48000.0, 512 }, { 2, 48000.0, 512 }, { 1, 44100.0, 64 },
                  { 2, 96000.0, 1000 }, { 1, 8000.0, 17 }, { 2, 384000.0, 128 }, { 1, 192000.0, 128 } };

    HostedInstance hosted;
    ASSERT_TRUE (hosted.isLoaded());
    for (const auto& step : steps)
    {
        SCOPED_TRACE (juce::String (step.channels) + " channel(s) at " + juce::String (step.rate));
        hosted.setChannels (step.channels);
        hosted.prepare (step.rate, step.blockSize);
        EXPECT_EQ (hosted.instance->getTotalNumInputChannels(), step.channels);
        EXPECT_EQ (hosted.instance->getTotalNumOutputChannels(), step.channels);
        hosted.expectLatencyMatchesTheRate();
        hosted.run (noise (step.channels, (int) (step.rate * 0.05), 0.5, step.channels),
                    [&] (int i) { return i % 3 == 2 ? step.blockSize : i * 7 % step.blockSize; });
        expectHealthy (hosted);
        expectBypassGivesTheDelayedInput (hosted, fixedBlocks (step.blockSize));
    }

    hosted.setChannels (2);
    expectFullPreparationForgetsTheAbuse (hosted, 48000.0, 512);
    hosted.setChannels (1);
    expectFullPreparationForgetsTheAbuse (hosted, 44100.0, 256);
    expectHealthy (hosted);
}

TEST (HostAbuse, ParameterChangesFromTheMessageThreadRaceAutomationOnTheAudioThread)
{
    HostedInstance hosted;
    ASSERT_TRUE (hosted.isLoaded());
    hosted.prepare (48000.0, 256);
    hosted.expectLatencyMatchesTheRate();
    auto& level = hosted.parameter ("level");
    auto& time = hosted.parameter ("time");
    auto& bypass = hosted.parameter ("bypass");

    // Automation of level and time goes to the plug-in with the audio; this thread, the host's
    // message thread, moves all three parameters and runs the message loop, which forwards its
    // changes to the plug-in's edit controller.
    const auto input = noise (2, 256 * 300, 0.5, 3);
    std::atomic<bool> audioDone { false };
    std::atomic<int> blocksDone { 0 };
    std::thread audio ([&] {
        hosted.run (input, fixedBlocks (256), [&] (int i) {
            level.setValue ((float) (i % 101) / 100.0f);
            if (i % 3 == 0)
                time.setValue ((float) (i % 37) / 36.0f);
            blocksDone = i;
        });
        audioDone = true;
    });

    int changesWhileAudioRan = 0;
    for (int i = 0; ! audioDone; ++i)
    {
        level.setValue (1.0f - (float) (i % 89) / 88.0f);
        time.setValue ((float) (i % 53) / 52.0f);
        bypass.setValue ((float) (i % 2));
        host::pumpMessages (1);
        if (blocksDone > 0 && ! audioDone)
            ++changesWhileAudioRan;
    }
    audio.join();
    expectHealthy (hosted);
    EXPECT_GT (changesWhileAudioRan, 0);

    bypass.setValue (0.0f);
    expectBypassGivesTheDelayedInput (hosted, fixedBlocks (256));
    expectFullPreparationForgetsTheAbuse (hosted, 44100.0, 256);
    expectHealthy (hosted);
}

TEST (HostAbuse, ParallelInstancesInTheirOwnThreadsMatchASingleInstanceBitForBit)
{
    constexpr int numInstances = 4;
    const BlockPlan plan = [] (int i) { return 1 + (i * 613) % 512; };
    const auto input = noise (2, 19200, 0.7, 5);
    // Parameters are looked up on this thread before the audio starts: finding one by name
    // allocates and asks the plug-in's edit controller, neither of which belongs in a process call.
    const auto automationFor = [] (HostedInstance& hosted) {
        return [&level = hosted.parameter ("level")] (int i) {
            if (i % 10 == 0)
                level.setValue ((float) (i % 23) / 22.0f);
        };
    };

    HostedInstance single;
    ASSERT_TRUE (single.isLoaded());
    single.prepare (48000.0, 512);
    const auto expected = single.run (input, plan, automationFor (single));

    std::vector<std::unique_ptr<HostedInstance>> instances;
    for (int k = 0; k < numInstances; ++k)
    {
        instances.push_back (std::make_unique<HostedInstance>());
        ASSERT_TRUE (instances.back()->isLoaded());
        instances.back()->prepare (48000.0, 512);
        instances.back()->expectLatencyMatchesTheRate();
    }

    std::vector<std::function<void (int)>> automations;
    for (auto& hosted : instances)
        automations.push_back (automationFor (*hosted));

    std::vector<Audio> outputs ((size_t) numInstances);
    std::atomic<int> started { 0 };
    std::vector<std::thread> threads;
    for (int k = 0; k < numInstances; ++k)
        threads.emplace_back ([&, k] {
            ++started;
            while (started < numInstances)
                std::this_thread::yield();
            outputs[(size_t) k] = instances[(size_t) k]->run (input, plan, automations[(size_t) k]);
        });
    for (auto& thread : threads)
        thread.join();

    for (int k = 0; k < numInstances; ++k)
    {
        SCOPED_TRACE ("instance " + juce::String (k));
        expectHealthy (*instances[(size_t) k]);
        for (size_t c = 0; c < expected.size(); ++c)
            for (size_t n = 0; n < expected[c].size(); ++n)
                ASSERT_EQ (outputs[(size_t) k][c][n], expected[c][n]) << "channel " << c << ", sample " << n;
    }
}

TEST (HostAbuse, DenormalsAreSilenceAndSquareWavesFarOverFullScaleStayBounded)
{
    // Subnormal input of both signs must sound exactly like silence: the plug-in runs with
    // denormals treated as zero.
    {
        SCOPED_TRACE ("denormals");
        const float denormals[] = { 1.4e-45f, -1.0e-39f, 5.0e-39f, -1.1e-38f, 3.0e-42f };
        Audio input (2, std::vector<float> (24000));
        for (int c = 0; c < 2; ++c)
            for (int n = 0; n < 24000; ++n)
                input[(size_t) c][(size_t) n] = denormals[(size_t) (n + c) % std::size (denormals)];
        const Audio silence (2, std::vector<float> (24000, 0.0f));

        HostedInstance reference, hosted;
        ASSERT_TRUE (reference.isLoaded() && hosted.isLoaded());
        reference.prepare (48000.0, 512);
        hosted.prepare (48000.0, 512);
        hosted.expectLatencyMatchesTheRate();
        const auto expected = reference.run (silence, fixedBlocks (512));
        const auto actual = hosted.run (input, fixedBlocks (512));
        expectHealthy (hosted);
        for (int c = 0; c < 2; ++c)
            for (size_t n = 0; n < 24000; ++n)
                ASSERT_EQ (actual[(size_t) c][n], expected[(size_t) c][n]) << "channel " << c << ", sample " << n;
    }

    // Square waves at and far over full scale, with level at its top and the fastest release:
    // the output peaks at up to 1.75 times the input's (measured; ringing edges in the equaliser
    // and the wet copy); twice that catches a gain stage running away.
    const struct
    {
        float amplitude;
        int periodSamples;
    } squares[] = { { 1.0f, 960 }, { 1.0f, 2 }, { 3.98f, 48 }, { 1000.0f, 480 } };
    for (const auto& square : squares)
    {
        SCOPED_TRACE ("square of " + juce::String (square.amplitude) + ", period " + juce::String (square.periodSamples));
        HostedInstance hosted;
        ASSERT_TRUE (hosted.isLoaded());
        hosted.prepare (48000.0, 512);
        hosted.expectLatencyMatchesTheRate();
        hosted.parameter ("level").setValue (1.0f);
        hosted.parameter ("time").setValue (0.0f);

        Audio input (2, std::vector<float> (48000));
        for (int c = 0; c < 2; ++c)
            for (int n = 0; n < 48000; ++n)
                input[(size_t) c][(size_t) n] = (n + c * square.periodSamples / 4) % square.periodSamples < square.periodSamples / 2 ? square.amplitude : -square.amplitude;
        const auto output = hosted.run (input, [] (int i) { return 1 + (i * 149) % 512; });
        expectHealthy (hosted);

        float peak = 0.0f;
        for (const auto& channel : output)
            for (auto x : channel)
                peak = std::max (peak, std::abs (x));
        EXPECT_LT (peak, 2.0f * square.amplitude);

        expectBypassGivesTheDelayedInput (hosted, fixedBlocks (512));
        expectFullPreparationForgetsTheAbuse (hosted, 44100.0, 256);
        expectHealthy (hosted);
    }
}

TEST (HostAbuse, NonFiniteInputNeitherEscapesNorPoisonsTheBundle)
{

    // NaN and infinity bursts through the bundle: finite output throughout, bypass exact again
    // afterwards, and a full preparation forgets them (the in-process suite checks the slower
    // return of the processed output in detail).
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    for (float value : { nan, inf, -inf })
    {
        SCOPED_TRACE (value);
        HostedInstance hosted;
        ASSERT_TRUE (hosted.isLoaded());
        hosted.prepare (48000.0, 512);
        hosted.expectLatencyMatchesTheRate();
        auto input = noise (2, 24000, 0.5, 9);
        for (int n = 6000; n < 6700; ++n)
            input[0][(size_t) n] = value;
        hosted.run (input, fixedBlocks (512));
        expectHealthy (hosted);

        expectBypassGivesTheDelayedInput (hosted, fixedBlocks (512));
        expectFullPreparationForgetsTheAbuse (hosted, 44100.0, 256);
        expectHealthy (hosted);
    }
}
