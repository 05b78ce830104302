#pragma once

// The plug-in driven the way careless hosts drive it: every block length, rates from 8 to
// 384 kHz and jumps between them, layouts switched between preparations, parameters changed from
// two threads, the editor opened and closed while audio runs, many instances in parallel, and
// input at the edges of the number range. One table of scenarios, run against every way of
// hosting the plug-in: in process (tests/shell/HostAbuseInProcessTest.cpp), and the built bundles
// through the VST3 and the LV2 interfaces (tests/host/HostAbuseTest.cpp).
//
// A way of hosting is a class with this surface (InProcessHosting, Vst3Hosting, Lv2Hosting):
//
//   static constexpr bool hasMonoLayout;           mono in to mono out can be asked for
//   static constexpr bool takesOverlongBlocks;     blocks longer than announced at preparation, and
//                                                  a preparation that announces no block size
//   static constexpr bool changesParametersOnTheMessageThread;
//                                                  a second thread may move parameters while audio runs
//   static constexpr bool opensEditorWhileAudioRuns;
//   static constexpr bool inspectsTheChain;        the signal chain's working fields can be read
//                                                  (then also: expectTheChainRunsWith (dB, ms, bypass))
//   explicit Hosting (int channels);               loads one instance (reports a failure itself)
//   bool isLoaded() const;
//   void setChannels (int channels);               between preparations
//   bool prepare (double rate, int blockSize);     true when this made a new instance
//   int numChannels();                             of the main input, as the host sees it
//   int latencySamples();                          as the host received it
//   using Parameter = ...;                         a handle, looked up before the audio starts
//   Parameter parameter (const char* id);
//   void setParameter (Parameter, float plainValue);  from the audio thread before a block
//                                                  (automation), or the message thread if allowed
//   float parameterValue (Parameter) const;        plain
//   void process (juce::AudioBuffer<float>&, bool hostBypassed);  one block in place
//   void idle();                                   the host's message thread between its jobs
//   juce::AudioProcessorEditor* createEditor();    if opensEditorWhileAudioRuns
//
// A scenario that needs what a way of hosting cannot do is skipped for it, and a row of a table
// that needs it is left out. To add a row for all three (blocks longer than announced, say), add
// it to the table and mark what it needs.
//
// Every scenario checks the same four things: the output stays finite; nothing allocates on the
// audio thread after the instance's first block (the count is per thread, so it covers the
// hosting layer, the wrapper and the plug-in inside the process call); the reported latency is the
// one the prepared rate calls for; and normal processing resumes afterwards. The last one needs
// care, because the chain holds slow gain stages with seconds of memory: an instance that has been
// through anything is never sample-for-sample the same as one that has not. So "resumes" is
// checked where the design makes it exact:
//   - bypass (the plug-in's parameter, or the host's own) gives the input delayed by exactly the
//     reported latency, through a delay line that runs in every block; any lost, doubled or
//     misplaced sample shows in it bit for bit;
//   - a full preparation (another rate, block size or channel count) resets every state, so an
//     abused instance and a fresh one, both prepared the same way, produce the same output.

#include <gtest/gtest.h>

#include "helpers/AllocationCounter.h"
#include "helpers/ExpectedLatency.h"
#include "helpers/TestSignals.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <thread>

namespace hostAbuse
{
using Audio = TestSignals::Channels;

/** How a host cuts a stream into blocks: the length of block number `index` (0 is allowed). */
using BlockPlan = std::function<int (int index)>;

inline BlockPlan fixedBlocks (int length)
{
    return [length] (int) { return length; };
}

inline Audio noise (int channels, int samples, double amplitude, int seed)
{
    Audio audio;
    for (int c = 0; c < channels; ++c)
        audio.push_back (TestSignals::noise (amplitude, samples, seed * 7 + c));
    return audio;
}

/** One instance with a host's view of it: its layout, its last preparation and what went wrong
    while it ran. Buffers are sized before each block is counted, so only the allocations of the
    hosting layer and the plug-in land in the count. */
template <typename Hosting>
class AbusedHost
{
public:
    explicit AbusedHost (int numChannels = 2) : hosting (numChannels), channels (numChannels) {}

    bool isLoaded() const { return hosting.isLoaded(); }

    void setChannels (int numChannels)
    {
        hosting.setChannels (numChannels);
        channels = numChannels;
    }

    void prepare (double rate, int blockSize)
    {
        sampleRate = rate;
        // A new instance may allocate in its first block, like the very first one.
        if (hosting.prepare (rate, blockSize))
            blocksProcessed = 0;
    }

    int latencySamples() { return hosting.latencySamples(); }

    typename Hosting::Parameter parameter (const char* id) { return hosting.parameter (id); }

    /** Off the audio thread only: looks the parameter up. */
    void setParameter (const char* id, float plainValue) { hosting.setParameter (hosting.parameter (id), plainValue); }

    /** One host block, processed in place; `automation` (if given) runs first, on the same thread
        and inside the counted span, as a host delivers parameter changes with the audio. */
    void processBlock (juce::AudioBuffer<float>& block, bool hostBypassed = false, const std::function<void()>& automation = {})
    {
        {
            ScopedAllocationCount allocations;
            if (automation)
                automation();
            hosting.process (block, hostBypassed);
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

    /** Copies every parameter value of `other`, as a host restoring a session would. */
    void copyParametersFrom (AbusedHost& other)
    {
        for (const char* id : { "level", "time", "bypass" })
            hosting.setParameter (hosting.parameter (id), other.hosting.parameterValue (other.hosting.parameter (id)));
    }

    Hosting hosting;
    int channels = 2;
    double sampleRate = 0.0;
    int blocksProcessed = 0;
    std::size_t allocationsAfterFirstBlock = 0;
    int nonFiniteSamples = 0;
};

/** The checks every scenario shares: finite output and no allocation after the first block. */
template <typename Hosting>
void expectHealthy (const AbusedHost<Hosting>& host)
{
    EXPECT_EQ (host.nonFiniteSamples, 0);
    EXPECT_EQ (host.allocationsAfterFirstBlock, 0u);
}

template <typename Hosting>
void expectLatencyMatchesTheRate (AbusedHost<Hosting>& host)
{
    EXPECT_EQ (host.latencySamples(), expectedLatency::samplesAt (host.sampleRate)) << "at " << host.sampleRate << " Hz";
}

/** With bypass on (the plug-in's parameter, or the host's own bypass when `viaHost`), the output is
    the input delayed by exactly the reported latency: checked bit for bit after the first `latency`
    samples (before them the delay line may still hold older audio). */
template <typename Hosting>
void expectBypassGivesTheDelayedInput (AbusedHost<Hosting>& host, const BlockPlan& plan, bool viaHost = false)
{
    if (! viaHost)
        host.setParameter ("bypass", 1.0f);
    const int latency = host.latencySamples();
    const auto tail = noise (host.channels, latency + 1000, 0.5, 4242);
    const auto output = host.run (tail, plan, viaHost);
    if (! viaHost)
        host.setParameter ("bypass", 0.0f);

    for (int c = 0; c < host.channels; ++c)
        for (int n = latency; n < (int) tail[0].size(); ++n)
            ASSERT_EQ (output[(size_t) c][(size_t) n], tail[(size_t) c][(size_t) (n - latency)]) << "channel " << c << ", sample " << n;
}

/** A full preparation for (rate, blockSize) after the abuse: what the prepared instance makes of a
    noise tail must equal, bit for bit, what a fresh instance with the same parameters makes of it
    after a different full preparation first (so that both have passed the one-off shift of the
    engine's operating point, which only the first preparation of an instance makes). The abused
    instance's last preparation must differ from (rate, blockSize, its channels), so that this one
    is a full preparation too.

    Where the hosting prepares an instance again (VST3, in process), it is the abused instance
    itself. An LV2 instance lives at one rate and block length, so an LV2 host prepares by making a
    new one: then the abused instance stays loaded and runs between every block of its successor,
    as another track of the session would, and the successor must not notice. */
template <typename Hosting>
void expectFullPreparationForgetsTheAbuse (AbusedHost<Hosting>& abused, double rate, int blockSize)
{
    AbusedHost<Hosting> fresh (abused.channels);
    ASSERT_TRUE (fresh.isLoaded());
    fresh.copyParametersFrom (abused);
    fresh.prepare (juce::exactlyEqual (rate, 44100.0) ? 48000.0 : 44100.0, 256);
    fresh.prepare (rate, blockSize);

    const auto tail = noise (abused.channels, (int) (rate * 0.25), 0.5, 777);
    const auto expected = fresh.run (tail, fixedBlocks (blockSize));

    Audio actual;
    if constexpr (Hosting::preparesAnInstanceAgain)
    {
        abused.prepare (rate, blockSize);
        expectLatencyMatchesTheRate (abused);
        actual = abused.run (tail, fixedBlocks (blockSize));
    }
    else
    {
        AbusedHost<Hosting> successor (abused.channels);
        ASSERT_TRUE (successor.isLoaded());
        successor.copyParametersFrom (abused);
        successor.prepare (rate, blockSize);
        expectLatencyMatchesTheRate (successor);
        actual = tail;
        juce::AudioBuffer<float> block (abused.channels, blockSize), otherTrack (abused.channels, blockSize);
        for (int start = 0; start < (int) tail[0].size(); start += blockSize)
        {
            const int length = std::min (blockSize, (int) tail[0].size() - start);
            block.setSize (abused.channels, length, false, false, true);
            otherTrack.setSize (abused.channels, length, false, false, true);
            for (int c = 0; c < abused.channels; ++c)
            {
                block.copyFrom (c, 0, tail[(size_t) c].data() + start, length);
                otherTrack.copyFrom (c, 0, tail[(size_t) (abused.channels - 1 - c)].data() + start, length);
            }
            abused.processBlock (otherTrack);
            successor.processBlock (block);
            for (int c = 0; c < abused.channels; ++c)
                std::copy_n (block.getReadPointer (c), length, actual[(size_t) c].begin() + start);
        }
        expectHealthy (successor);
    }

    for (int c = 0; c < abused.channels; ++c)
        for (size_t n = 0; n < tail[0].size(); ++n)
            ASSERT_EQ (actual[(size_t) c][n], expected[(size_t) c][n]) << "channel " << c << ", sample " << n;
}

inline float largestDifference (const Audio& a, const Audio& b)
{
    float worst = 0.0f;
    for (size_t c = 0; c < a.size(); ++c)
        for (size_t n = 0; n < a[c].size(); ++n)
            worst = std::max (worst, std::abs (a[c][n] - b[c][n]));
    return worst;
}

/** A signal as a function of channel and sample index. */
using Generator = std::function<float (int channel, int n)>;

inline Audio generate (int channels, int samples, const Generator& generator)
{
    Audio audio ((size_t) channels, std::vector<float> ((size_t) samples));
    for (int c = 0; c < channels; ++c)
        for (int n = 0; n < samples; ++n)
            audio[(size_t) c][(size_t) n] = generator (c, n);
    return audio;
}

inline float peakOf (const Audio& audio)
{
    float peak = 0.0f;
    for (const auto& channel : audio)
        for (auto x : channel)
            peak = std::max (peak, std::abs (x));
    return peak;
}

inline Generator square (float amplitude, int periodSamples)
{
    return [=] (int channel, int n) {
        // The right channel runs a quarter period later, so mid and side both carry the wave.
        const int phase = (n + channel * periodSamples / 4) % periodSamples;
        return phase < periodSamples / 2 ? amplitude : -amplitude;
    };
}

/** What a row of a table asks of the way of hosting. */
struct Needs
{
    bool mono = false, overlongBlocks = false;

    template <typename Hosting>
    bool metBy() const
    {
        return (! mono || Hosting::hasMonoLayout) && (! overlongBlocks || Hosting::takesOverlongBlocks);
    }
};

inline constexpr int primes[] = { 2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37, 41, 43, 47, 53, 59, 61, 67, 71, 73, 79, 83, 89, 97, 101, 127, 251, 257, 509, 521, 1021 };
inline constexpr int longerThanAnnounced[] = { 1000, 64, 4097, 65, 0, 129 };

struct BlockPlanCase
{
    const char* name;
    int channels;
    int announcedBlockSize;
    BlockPlan plan;
    int numSamples;
    Needs needs;
};

inline std::vector<BlockPlanCase> blockPlanCases()
{
    return {
        { "empty blocks between short ones", 2, 256, [] (int i) { return i % 2 == 0 ? 0 : 1 + (i * 7919) % 97; }, 12000, {} },
        { "single samples", 2, 512, fixedBlocks (1), 2400, {} }, // each call carries the chain's whole per-block cost
        { "prime lengths", 2, 1024, [] (int i) { return primes[(size_t) i % std::size (primes)]; }, 12000, {} },
        { "prime lengths, mono", 1, 1024, [] (int i) { return primes[(size_t) (i * 7) % std::size (primes)]; }, 12000, { true, false } },
        { "a new length every call, up to the announced one", 2, 512, [] (int i) { return (int) (((unsigned) i * 2654435761u >> 7) % 513u); }, 12000, {} },
        { "longer than announced", 2, 64, [] (int i) { return longerThanAnnounced[(size_t) i % std::size (longerThanAnnounced)]; }, 12000, { false, true } },
        { "a new length every call, up to three times the announced one", 2, 512, [] (int i) { return (int) (((unsigned) i * 2654435761u >> 7) % 1500u); }, 12000, { false, true } },
    };
}

/** Opens and closes the editor six times on this (the message) thread while another thread
    processes audio without pause, optionally with automation of `level` in every eighth block.
    Each editor lives until the audio thread has processed blocks during its life, and long enough
    for its 16 ms timer to read the meters a few times. */
template <typename Hosting>
void openAndCloseEditorsWhileAudioRuns (AbusedHost<Hosting>& host, bool withAutomation)
{
    std::atomic<bool> stop { false };
    std::atomic<int> blocksDone { 0 };
    auto level = host.parameter ("level");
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
                    host.hosting.setParameter (level, -30.0f + (float) (i % 16));
            });
            ++blocksDone;
        }
    });

    for (int round = 0; round < 6; ++round)
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (host.hosting.createEditor());
        if (editor == nullptr)
        {
            ADD_FAILURE() << "no editor";
            break;
        }
        editor->setVisible (true);
        if constexpr (Hosting::editorNeedsADisplay)
            editor->addToDesktop (0);
        EXPECT_EQ (editor->getWidth(), 600);
        EXPECT_EQ (editor->getHeight(), 158);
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

template <typename Hosting>
class HostAbuse : public testing::Test
{
};

TYPED_TEST_SUITE_P (HostAbuse);

TYPED_TEST_P (HostAbuse, EveryBlockLengthGivesTheOutputOfTheAnnouncedBlockSize)
{
    // Splitting a stream differently changes only when the slow gain stages take their per-block
    // steps; those move by at most a few tenths of a dB per second, so the outputs agree closely
    // (measured: up to 4e-4 on noise of 0.5 peak, about -62 dB; allowed: 1e-3). A lost, doubled or
    // misplaced sample would differ by the signal itself.
    constexpr double rate = 48000.0;
    for (const auto& c : blockPlanCases())
    {
        if (! c.needs.template metBy<TypeParam>())
            continue;
        SCOPED_TRACE (c.name);
        AbusedHost<TypeParam> reference (c.channels);
        AbusedHost<TypeParam> abused (c.channels);
        ASSERT_TRUE (reference.isLoaded() && abused.isLoaded());
        reference.prepare (rate, c.announcedBlockSize);
        abused.prepare (rate, c.announcedBlockSize);
        expectLatencyMatchesTheRate (abused);

        const auto input = noise (c.channels, c.numSamples, 0.5, 31);
        const auto expected = reference.run (input, fixedBlocks (c.announcedBlockSize));
        const auto actual = abused.run (input, c.plan);
        expectHealthy (abused);
        EXPECT_LT (largestDifference (actual, expected), 1.0e-3f);

        expectBypassGivesTheDelayedInput (abused, c.plan);
        expectBypassGivesTheDelayedInput (abused, c.plan, true);
        expectHealthy (abused);
        expectFullPreparationForgetsTheAbuse (abused, 44100.0, 300);
    }
}

TYPED_TEST_P (HostAbuse, EveryRateFrom8To384kHzAndJumpsBetweenThemWithoutReleasingResources)
{
    // Up through every rate, then jumps across the oversampling boundaries (80 and 160 kHz) in
    // both directions; the host never calls releaseResources in between (JUCE's VST3 hosting
    // deactivates and reactivates the plug-in around the new set-up, as the VST3 contract asks; an
    // LV2 host makes a new instance for each rate).
    const double rates[] = { 8000.0, 11025.0, 22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0, 384000.0,
                             8000.0, 384000.0, 11025.0, 192000.0, 22050.0, 96000.0, 44100.0, 176400.0, 48000.0, 88200.0 };
    const BlockPlan plan = [] (int i) { return 1 + (i * 389) % 480; };

    AbusedHost<TypeParam> host;
    ASSERT_TRUE (host.isLoaded());
    for (double rate : rates)
    {
        SCOPED_TRACE (rate);
        host.prepare (rate, 480);
        expectLatencyMatchesTheRate (host);
        host.run (noise (2, (int) (rate * 0.04), 0.5, (int) rate), plan);
        expectHealthy (host);
    }

    expectBypassGivesTheDelayedInput (host, plan);
    expectFullPreparationForgetsTheAbuse (host, 96000.0, 480);
    expectHealthy (host);
}

TYPED_TEST_P (HostAbuse, MonoAndStereoLayoutsSwitchedBetweenPreparations)
{
    if (! TypeParam::hasMonoLayout)
        GTEST_SKIP() << "this way of hosting offers the stereo layout only";

    const struct
    {
        int channels;
        double rate;
        int blockSize;
    } steps[] = { { 2, 48000.0, 512 }, { 1, 48000.0, 512 }, { 2, 48000.0, 512 }, { 1, 44100.0, 64 },
                  { 2, 96000.0, 1000 }, { 1, 8000.0, 17 }, { 2, 384000.0, 128 }, { 1, 192000.0, 128 } };

    AbusedHost<TypeParam> host;
    ASSERT_TRUE (host.isLoaded());
    for (const auto& step : steps)
    {
        SCOPED_TRACE (juce::String (step.channels) + " channel(s) at " + juce::String (step.rate));
        host.setChannels (step.channels);
        host.prepare (step.rate, step.blockSize);
        EXPECT_EQ (host.hosting.numChannels(), step.channels);
        expectLatencyMatchesTheRate (host);
        host.run (noise (step.channels, (int) (step.rate * 0.05), 0.5, step.channels), [&] (int i) { return i % 3 == 2 ? step.blockSize : i * 7 % step.blockSize; });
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

TYPED_TEST_P (HostAbuse, ParameterChangesFromTheMessageThreadRaceAutomationOnTheAudioThread)
{
    if (! TypeParam::changesParametersOnTheMessageThread)
        GTEST_SKIP() << "this way of hosting changes parameters only with the audio, between blocks";

    AbusedHost<TypeParam> host;
    ASSERT_TRUE (host.isLoaded());
    host.prepare (48000.0, 256);
    expectLatencyMatchesTheRate (host);
    // Looked up before the audio starts: finding a parameter by name may allocate.
    auto level = host.parameter ("level");
    auto time = host.parameter ("time");
    auto bypass = host.parameter ("bypass");

    // The audio thread gets automation of level and time with its blocks (as a VST3 host delivers
    // it, inside the process call, so it is counted with the block); meanwhile this thread, the
    // message thread, moves all three parameters as fast as it can and runs the host's message
    // loop in between.
    const auto input = noise (2, 256 * 300, 0.5, 3);
    std::atomic<bool> audioDone { false };
    std::atomic<int> blocksDone { 0 };
    std::thread audio ([&] {
        host.run (input, fixedBlocks (256), false, [&] (int i) {
            host.hosting.setParameter (level, -36.0f + (float) (i % 221) * 0.1f);
            if (i % 3 == 0)
                host.hosting.setParameter (time, 10.0f + (float) (i % 290));
            blocksDone = i;
        });
        audioDone = true;
    });

    int changesWhileAudioRan = 0;
    for (int i = 0; ! audioDone; ++i)
    {
        host.hosting.setParameter (level, -14.0f - (float) (i % 220) * 0.1f);
        host.hosting.setParameter (time, 300.0f - (float) (i % 290));
        host.hosting.setParameter (bypass, (float) (i % 2));
        host.hosting.idle();
        if (blocksDone > 0 && ! audioDone)
            ++changesWhileAudioRan;
    }
    audio.join();
    expectHealthy (host);
    EXPECT_GT (changesWhileAudioRan, 0);

    // Whatever interleaving happened, the last change of each parameter is the one that holds.
    host.hosting.setParameter (level, -18.0f);
    host.hosting.setParameter (time, 100.0f);
    host.hosting.setParameter (bypass, 0.0f);
    host.hosting.idle();
    EXPECT_NEAR (host.hosting.parameterValue (level), -18.0f, 1.0e-4f);
    EXPECT_NEAR (host.hosting.parameterValue (time), 100.0f, 1.0e-3f);
    EXPECT_EQ (host.hosting.parameterValue (bypass), 0.0f);
    if constexpr (TypeParam::inspectsTheChain)
        host.hosting.expectTheChainRunsWith (-18.0f, 100.0f, false);

    expectBypassGivesTheDelayedInput (host, fixedBlocks (256));
    expectFullPreparationForgetsTheAbuse (host, 44100.0, 256);
    expectHealthy (host);
}

TYPED_TEST_P (HostAbuse, FirstAutomationOfEachParameterAllocatesNothing)
{
    // A parameter's first change ever can be host automation on the audio thread, in the middle
    // of playback: the framework's notification bookkeeping must be in place by then.
    AbusedHost<TypeParam> host;
    ASSERT_TRUE (host.isLoaded());
    host.prepare (48000.0, 256);
    auto level = host.parameter ("level");
    auto time = host.parameter ("time");
    auto bypass = host.parameter ("bypass");

    host.run (noise (2, 256 * 12, 0.5, 11), fixedBlocks (256), false, [&] (int i) {
        if (i == 3)
            host.hosting.setParameter (level, -20.0f);
        if (i == 6)
            host.hosting.setParameter (time, 150.0f);
        if (i == 9)
            host.hosting.setParameter (bypass, 1.0f);
    });
    expectHealthy (host);
    EXPECT_NEAR (host.hosting.parameterValue (level), -20.0f, 1.0e-4f);
}

/** The editor opened and closed while audio runs (openAndCloseEditorsWhileAudioRuns), then the
    usual checks that processing resumes. */
template <typename Hosting>
void expectEditorsWhileAudioRunsLeaveNoTrace (bool withAutomation)
{
    if constexpr (! Hosting::opensEditorWhileAudioRuns)
    {
        GTEST_SKIP() << "this way of hosting opens no editor while audio runs";
    }
    else
    {
        if (Hosting::editorNeedsADisplay && std::getenv ("DISPLAY") == nullptr)
            GTEST_SKIP() << "no X display (CTest runs this under xvfb-run)";

        AbusedHost<Hosting> host;
        host.prepare (48000.0, 256);
        expectLatencyMatchesTheRate (host);
        openAndCloseEditorsWhileAudioRuns (host, withAutomation);
        expectHealthy (host);

        expectBypassGivesTheDelayedInput (host, fixedBlocks (256));
        expectFullPreparationForgetsTheAbuse (host, 44100.0, 256);
        expectHealthy (host);
    }
}

TYPED_TEST_P (HostAbuse, EditorOpenedAndClosedOnTheMessageThreadWhileAudioRunsOnAnotherThread)
{
    // The editor's timer reads the meters and, on its first tick after a preparation, resets the
    // knobs (level, time, bypass) from the message thread, while the audio thread processes.
    expectEditorsWhileAudioRunsLeaveNoTrace<TypeParam> (false);
}

TYPED_TEST_P (HostAbuse, EditorOpenWhileAutomationArrivesOnTheAudioThread)
{
    expectEditorsWhileAudioRunsLeaveNoTrace<TypeParam> (true);
}

TYPED_TEST_P (HostAbuse, ParallelInstancesInTheirOwnThreadsMatchASingleInstanceBitForBit)
{
    // Four instances in four threads, two of each of two set-ups (stereo at 48 kHz with four times
    // oversampling, mono at 96 kHz with two; stereo at 96 kHz where there is no mono), each with the
    // same automation as its single-thread reference. Anything shared between instances (a static
    // table, a global, a framework singleton written while processing) would make them differ.
    struct Setup
    {
        int channels;
        double rate;
        int blockSize;
    };
    const Setup setups[] = { { 2, 48000.0, 512 }, { TypeParam::hasMonoLayout ? 1 : 2, 96000.0, 300 } };
    constexpr int numInstances = 4;

    // Blocks up to 700 samples where the host may exceed what it announced (512 and 300).
    const int longestBlock = TypeParam::takesOverlongBlocks ? 700 : 300;
    const BlockPlan plan = [longestBlock] (int i) { return 1 + (i * 613) % longestBlock; };
    // Parameters are looked up before the audio starts: finding one by name may allocate.
    const auto automationFor = [] (AbusedHost<TypeParam>& host) {
        return [&host, level = host.parameter ("level"), time = host.parameter ("time")] (int i) {
            if (i % 10 == 0)
                host.hosting.setParameter (level, -36.0f + (float) (i % 23));
            if (i % 15 == 0)
                host.hosting.setParameter (time, 10.0f + (float) (i % 200));
        };
    };
    const auto inputFor = [] (const Setup& setup) { return noise (setup.channels, (int) (setup.rate * 0.4), 0.7, setup.channels); };

    std::vector<Audio> expected;
    for (const auto& setup : setups)
    {
        AbusedHost<TypeParam> single (setup.channels);
        ASSERT_TRUE (single.isLoaded());
        single.prepare (setup.rate, setup.blockSize);
        expected.push_back (single.run (inputFor (setup), plan, false, automationFor (single)));
    }

    std::vector<std::unique_ptr<AbusedHost<TypeParam>>> instances;
    std::vector<std::function<void (int)>> automations;
    for (int k = 0; k < numInstances; ++k)
    {
        const auto& setup = setups[k % 2];
        instances.push_back (std::make_unique<AbusedHost<TypeParam>> (setup.channels));
        ASSERT_TRUE (instances.back()->isLoaded());
        instances.back()->prepare (setup.rate, setup.blockSize);
        expectLatencyMatchesTheRate (*instances.back());
        automations.push_back (automationFor (*instances.back()));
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
            outputs[(size_t) k] = instances[(size_t) k]->run (input, plan, false, automations[(size_t) k]);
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

TYPED_TEST_P (HostAbuse, DenormalInputIsProcessedAsSilence)
{
    // Subnormal numbers from the smallest to just below the normal range, both signs, on both
    // channels: the processor runs with denormals treated as zero, so its output must be exactly
    // that of silence (and it must not carry them into its state).
    const float denormals[] = { 1.4e-45f, -1.0e-39f, 5.0e-39f, -1.1e-38f, 3.0e-42f };
    const auto input = generate (2, 24000, [&] (int c, int n) { return denormals[(size_t) (n + c) % std::size (denormals)]; });
    const Audio silence (2, std::vector<float> (24000, 0.0f));

    AbusedHost<TypeParam> reference, host;
    ASSERT_TRUE (reference.isLoaded() && host.isLoaded());
    reference.prepare (48000.0, 512);
    host.prepare (48000.0, 512);
    expectLatencyMatchesTheRate (host);

    const auto expected = reference.run (silence, fixedBlocks (512));
    const auto actual = host.run (input, fixedBlocks (512));
    expectHealthy (host);
    for (int c = 0; c < 2; ++c)
        for (size_t n = 0; n < expected[0].size(); ++n)
            ASSERT_EQ (actual[(size_t) c][n], expected[(size_t) c][n]) << "channel " << c << ", sample " << n;

    // Then normal audio: the same output as the instance that only ever saw silence.
    const auto music = noise (2, 24000, 0.5, 8);
    const auto expectedAfter = reference.run (music, fixedBlocks (512));
    const auto actualAfter = host.run (music, fixedBlocks (512));
    for (int c = 0; c < 2; ++c)
        for (size_t n = 0; n < music[0].size(); ++n)
            ASSERT_EQ (actualAfter[(size_t) c][n], expectedAfter[(size_t) c][n]) << "channel " << c << ", sample " << n;
    expectHealthy (host);
}

TYPED_TEST_P (HostAbuse, SquareWavesAtAndFarAboveFullScale)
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
    // Blocks of every length up to 600 where the host may exceed the 512 it announced.
    const int longestBlock = TypeParam::takesOverlongBlocks ? 600 : 512;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        AbusedHost<TypeParam> host;
        ASSERT_TRUE (host.isLoaded());
        host.prepare (48000.0, 512);
        expectLatencyMatchesTheRate (host);
        host.setParameter ("level", -14.0f);
        host.setParameter ("time", 10.0f);

        const auto input = generate (2, 48000, square (c.amplitude, c.periodSamples));
        const auto output = host.run (input, [longestBlock] (int i) { return 1 + (i * 149) % longestBlock; });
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

TYPED_TEST_P (HostAbuse, NonFiniteInputNeitherEscapesNorPoisonsTheChain)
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
        { "NaN on the left for 700 samples", 2, nan, 1, 700, false, Path::processed },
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
        if (! Needs { c.channels == 1, false }.template metBy<TypeParam>())
            continue;
        SCOPED_TRACE (c.name);
        const auto clean = noise (c.channels, total, 0.5, 21);
        auto withBurst = clean;
        auto withSilence = clean;
        for (int ch = 0; ch < c.channels; ++ch)
            if ((c.channelMask >> ch) & 1)
                for (int n = burstStart; n < burstStart + c.burstLength; ++n)
                {
                    withBurst[(size_t) ch][(size_t) n] = c.alternateSign && n % 2 != 0 ? -c.value : c.value;
                    withSilence[(size_t) ch][(size_t) n] = 0.0f;
                }

        AbusedHost<TypeParam> reference (c.channels);
        AbusedHost<TypeParam> host (c.channels);
        ASSERT_TRUE (reference.isLoaded() && host.isLoaded());
        reference.prepare (rate, 512);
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

TYPED_TEST_P (HostAbuse, PreparationWithoutABlockSizeThenAudio)
{
    if (! TypeParam::takesOverlongBlocks)
        GTEST_SKIP() << "this way of hosting must announce the longest block it sends";

    // Some hosts announce no block size (0) before they know it, then send audio anyway. The
    // processor must keep working with what it has: finite output, no allocation, the latency of
    // its rate and an exact bypass; a later complete preparation then behaves as any other.
    AbusedHost<TypeParam> host;
    ASSERT_TRUE (host.isLoaded());
    host.prepare (48000.0, 512);
    host.run (noise (2, 4800, 0.5, 1), fixedBlocks (512));
    host.prepare (48000.0, 0);
    expectLatencyMatchesTheRate (host);
    host.run (noise (2, 4800, 0.5, 2), [] (int i) { return 1 + (i * 389) % 700; });
    expectHealthy (host);
    expectBypassGivesTheDelayedInput (host, fixedBlocks (256));

    expectFullPreparationForgetsTheAbuse (host, 44100.0, 256);
    expectHealthy (host);
}

REGISTER_TYPED_TEST_SUITE_P (HostAbuse,
                             EveryBlockLengthGivesTheOutputOfTheAnnouncedBlockSize,
                             EveryRateFrom8To384kHzAndJumpsBetweenThemWithoutReleasingResources,
                             MonoAndStereoLayoutsSwitchedBetweenPreparations,
                             ParameterChangesFromTheMessageThreadRaceAutomationOnTheAudioThread,
                             FirstAutomationOfEachParameterAllocatesNothing,
                             EditorOpenedAndClosedOnTheMessageThreadWhileAudioRunsOnAnotherThread,
                             EditorOpenWhileAutomationArrivesOnTheAudioThread,
                             ParallelInstancesInTheirOwnThreadsMatchASingleInstanceBitForBit,
                             DenormalInputIsProcessedAsSilence,
                             SquareWavesAtAndFarAboveFullScale,
                             NonFiniteInputNeitherEscapesNorPoisonsTheChain,
                             PreparationWithoutABlockSizeThenAudio);
} // namespace hostAbuse
