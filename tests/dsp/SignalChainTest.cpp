// The whole chain as a host drives it: the real processor, prepared and fed blocks.

#include <gtest/gtest.h>

#include "helpers/AllocationCounter.h"
#include "helpers/ProcessorHarness.h"

#include <memory>
#include <thread>

namespace
{
// Counts only the change notifications that flag a latency change, so the preparing test can tell
// whether a repeated prepare announced latency to the host again.
struct LatencyCounter final : juce::AudioProcessorListener
{
    // Empty: parameter changes play no part here, only latency reports are counted.
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
    {
        // Other kinds of change arrive through this same callback and are ignored.
        if (details.latencyChanged)
            ++latencyReports;
    }
    int latencyReports = 0;
};

// True only if every sample of every channel is finite; empty audio counts as finite.
bool allFinite (const std::vector<std::vector<float>>& audio)
{
    for (const auto& channel : audio)
        for (auto x : channel)
            if (! std::isfinite (x))
                return false;
    return true;
}
} // namespace

TEST (SignalChain, ReportsTheLatencyOfTheWetPathRoundedUp)
{
    // Latency = tap centre (1.33 x 0.14 ms) + oversampling latency + the centres of both FIRs
    // (low-pass + high-pass: 9 + 81 at 44.1 kHz, 9 + 88 at 48 kHz, 19 + 177 at 96 kHz, 38 + 354 at
    // 192 kHz), rounded up. The oversampler is built here the way the engine builds it.
    const struct
    {
        double rate;
        int firLatency, oversamplingStages;
    } cases[] = { { 44100.0, 90, 2 }, { 48000.0, 97, 2 }, { 96000.0, 196, 1 }, { 192000.0, 392, 0 } };

    // At 192 kHz there are no stages, so the oversampling term is zero and only the tap centre and
    // the FIRs remain.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.rate);
        // Two channels, like the default stereo harness. Two stages give the 4x used at 44.1 and
        // 48 kHz, one gives 2x at 96 kHz. The first stage uses transition widths 0.05 up and 0.06
        // down with -90 and -75 dB; the second uses 0.1 and 0.12 with -80 and -65 dB.
        juce::dsp::Oversampling<float> oversampler (2);
        for (int k = 0; k < c.oversamplingStages; ++k)
            oversampler.addOversamplingStage (juce::dsp::Oversampling<float>::filterHalfBandFIREquiripple,
                                              k == 0 ? 0.05f : 0.1f, -90.0f + 10.0f * (float) k,
                                              k == 0 ? 0.06f : 0.12f, -75.0f + 10.0f * (float) k);
        // The oversampler is only asked for its latency when it has stages.
        const double oversamplingLatency = c.oversamplingStages > 0 ? (double) oversampler.getLatencyInSamples() : 0.0;
        // The 1e-4 keeps double rounding from lifting an exact integer by a whole sample. For
        // example, at 192 kHz: 0.14e-3 x 192000 x 1.33 = 35.7504, plus 0 plus 392 gives 427.7504,
        // which rounds up to 428.
        const auto expected = (int) std::ceil (0.14e-3 * c.rate * 1.33 + oversamplingLatency + c.firLatency - 1.0e-4);

        ProcessorHarness harness;
        harness.prepare (c.rate, 512);
        // The processor's reported latency and the chain's own must agree, so the host compensates
        // by exactly what the engine delays.
        EXPECT_EQ (harness.processor.getLatencySamples(), expected);
        EXPECT_EQ (harness.processor.getSignalChain().getLatencySamples(), expected);
    }
}

TEST (SignalChain, KeepsTheOutputNoLouderThanTheInput)
{
    // Around 2 kHz the wet signal adds a few hundredths of a dB to a steady tone (measured without
    // the trim: +0.03 dB); the trim follows with an 8 s time constant and takes it back.
    ProcessorHarness harness;
    harness.prepare (48000.0, 512);

    // Twenty seconds, long enough for the 8 s trim to settle. The left tone is 2000 Hz and the
    // right 2020 Hz, both at amplitude 0.25.
    std::vector<std::vector<float>> tone (2, std::vector<float> (48000 * 20));
    for (size_t n = 0; n < tone[0].size(); ++n)
    {
        tone[0][n] = 0.25f * (float) std::sin (juce::MathConstants<double>::twoPi * 2000.0 * (double) n / 48000.0);
        tone[1][n] = 0.25f * (float) std::sin (juce::MathConstants<double>::twoPi * 2020.0 * (double) n / 48000.0);
    }
    const auto output = harness.run (tone, 512);

    const auto& chain = harness.processor.getSignalChain();
    EXPECT_NEAR (chain.getInputLoudness(), -9.62f, 0.05f);
    // Both values come from the chain's meters; the output may exceed the input by at most 0.01
    // dB.
    EXPECT_LE (chain.getOutputLoudness(), chain.getInputLoudness() + 0.01f);

    // Over the last second the trim has taken back what the wet signal added, and never more than 1 dB.
    double inputEnergy = 0.0, outputEnergy = 0.0;
    // Only the last 48000 samples are summed, in double precision, after the trim has had 19 s to
    // act.
    for (size_t c = 0; c < 2; ++c)
        for (size_t n = tone[c].size() - 48000; n < tone[c].size(); ++n)
        {
            inputEnergy += (double) tone[c][n] * tone[c][n];
            outputEnergy += (double) output[c][n] * output[c][n];
        }
    // A ratio below 0.01 dB means the output is no louder; above -1 dB means the trim took back no
    // more than 1 dB.
    const double outputAboveInputDb = 10.0 * std::log10 (outputEnergy / inputEnergy);
    EXPECT_LT (outputAboveInputDb, 0.01);
    EXPECT_GT (outputAboveInputDb, -1.0);
}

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

        // Exact equality: bypass must be a pure delay, zeros for the first latency samples and
        // then the input unchanged.
        for (int c = 0; c < channels; ++c)
            for (int n = 0; n < 4000; ++n)
                ASSERT_EQ (output[(size_t) c][(size_t) n], n >= latency ? input[(size_t) c][(size_t) (n - latency)] : 0.0f) << c << " " << n;
    }
}

// The single 1000-sample buffer is longer than the 128 announced, yet it must still come out
// delayed by the full latency.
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
    // JUCE calls this when the host bypasses the plug-in, rather than the bypass parameter.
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
    // The right channel is an exact copy of the left; any difference in per-channel state or
    // processing would show as a bit difference.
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
    // Only the second half (from 24000) is checked, once the start-up transient has passed; within
    // 1e-4 of 0.25 means the wet path contributes nothing to a constant.
    for (int c = 0; c < 2; ++c)
        for (size_t n = 24000; n < 48000; ++n)
            ASSERT_NEAR (output[(size_t) c][n], 0.25f, 1.0e-4f) << n;
}

TEST (SignalChain, ASteadyInputGivesASteadyOutputForMinutes)
{
    // A constant carries no loudness once weighted: neither the wet path nor the output trim may
    // find anything to follow in it, however the rounding of either meter falls for its value.
    // Every 3 s (the short-term window) a trim chasing rounding residues would show as a bump.
    const struct
    {
        double rate;
        int blockSize;
        float value;
    } cases[] = { { 48000.0, 512, 0.25f }, { 48000.0, 512, 0.3f }, { 44100.0, 441, 0.1f }, { 96000.0, 64, 0.5f } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.value << " at " << c.rate << " Hz");
        ProcessorHarness harness;
        harness.prepare (c.rate, c.blockSize);
        // Forty seconds spans more than a dozen 3 s windows, so a periodic bump would show several
        // times.
        const auto total = (size_t) (40.0 * c.rate);
        const std::vector<std::vector<float>> input (2, std::vector<float> (total, c.value));
        const auto output = harness.run (input, c.blockSize);
        for (const auto& channel : output)
        {
            // The first 5 s are skipped while the gains settle; after that the spread of the whole
            // channel must stay within 1e-6.
            const auto settled = channel.begin() + (std::ptrdiff_t) (5.0 * c.rate);
            const auto [lowest, highest] = std::minmax_element (settled, channel.end());
            EXPECT_LE (*highest - *lowest, 1.0e-6f) << "from " << *lowest << " at " << (lowest - channel.begin()) / c.rate
                                                    << " s to " << *highest << " at " << (highest - channel.begin()) / c.rate << " s";
            // 0.891 is about 10^(-1/20) = 0.8913, that is 1 dB down.
            EXPECT_GE (*lowest, 0.891f * c.value); // the trim only attenuates, by 1 dB at most
            EXPECT_LE (*highest, c.value);
        }
    }
}

TEST (SignalChain, PreparingTwiceWithTheSameSettingsDoesNothing)
{
    ProcessorHarness harness;
    LatencyCounter counter;
    harness.processor.addListener (&counter);
    auto& chain = harness.processor.getSignalChain();

    // The first prepare applies the settings once and reports latency once. The count is then
    // cleared, so the repeat below can be checked against zero.
    harness.prepare (48000.0, 512);
    EXPECT_EQ (counter.latencyReports, 1);
    EXPECT_EQ (chain.getSettingsApplied(), 1);
    chain.clearSettingsApplied();

    harness.prepare (48000.0, 512);
    EXPECT_EQ (counter.latencyReports, 1);
    EXPECT_EQ (chain.getSettingsApplied(), 0);

    // Another block size runs every step again (the latency itself is unchanged).
    harness.prepare (48000.0, 256);
    // The settings are applied again, but the latency is the same, so no new report reaches the
    // listener.
    EXPECT_EQ (chain.getSettingsApplied(), 1);
    EXPECT_EQ (counter.latencyReports, 1);

    // A new rate changes the latency, so exactly one more report arrives.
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
        // Noise at amplitude 8, far beyond full scale, with the loudest level and the fastest
        // time.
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

        // The first block is processed before counting, so any one-off setup on the first call is
        // excluded.
        fill (512);
        harness.processor.processBlock (buffer, midi);

        // Zero, odd lengths and lengths beyond the 512 announced (513, 4096, 1536) must all run
        // without allocating.
        for (int length : { 0, 1, 7, 64, 511, 512, 513, 4096, 3 * 512, 512 })
        {
            SCOPED_TRACE (length);
            // Memory is allocated before the counting scope opens. std::max (1, length) gives even
            // a zero-length block valid channel pointers.
            std::vector<float> data ((size_t) (channels * std::max (1, length)));
            std::vector<float*> pointers;
            for (int c = 0; c < channels; ++c)
                pointers.push_back (data.data() + c * std::max (1, length));
            juce::AudioBuffer<float> block (pointers.data(), channels, length);
            for (int c = 0; c < channels; ++c)
                for (int i = 0; i < length; ++i)
                    block.setSample (c, i, random.nextFloat() - 0.5f);

            // Counting covers only the processBlock call below.
            ScopedAllocationCount allocations;
            harness.processor.processBlock (block, midi);
            EXPECT_EQ (allocations.count(), 0u);
        }

        // A level change delivered with the audio (host automation) must not allocate either.
        ScopedAllocationCount allocations;
        // The parameter change happens inside the counted scope, as automation delivered alongside
        // the audio would.
        harness.setParameter ("level", -17.3f);
        harness.processor.processBlock (buffer, midi);
        EXPECT_EQ (allocations.count(), 0u);
    }
}

TEST (SignalChain, InstancesSharingScratchSoundAsAloneInTurnOrConcurrently)
{
    // Instances prepared alike run their blocks on scratch they share: nothing one leaves there
    // may reach another's sound, whether they take turns on one thread (as most hosts run their
    // tracks) or run at once on threads of their own.
    struct Track
    {
        float amplitude, levelDb, timeMs;
    };
    const std::vector<Track> tracks { { 0.3f, -24.0f, 62.0f }, { 0.05f, -14.0f, 10.0f }, { 0.8f, -36.0f, 300.0f } };
    constexpr int length = 48 * 512;

    for (int blockSize : { 64, 512 })
    {
        SCOPED_TRACE (blockSize);
        std::vector<std::vector<std::vector<float>>> inputs, alone;
        std::vector<std::unique_ptr<ProcessorHarness>> inTurn, atOnce;
        for (size_t t = 0; t < tracks.size(); ++t)
        {
            inputs.push_back (makeNoise (2, length, tracks[t].amplitude, (int) t + 1));
            for (auto* harnesses : { &inTurn, &atOnce })
            {
                harnesses->push_back (std::make_unique<ProcessorHarness>());
                harnesses->back()->prepare (48000.0, blockSize);
                harnesses->back()->setParameter ("level", tracks[t].levelDb);
                harnesses->back()->setParameter ("time", tracks[t].timeMs);
            }
        }
        // Each track is rendered on a fresh instance of its own; this is the reference both shared
        // runs must match.
        for (size_t t = 0; t < tracks.size(); ++t)
        {
            ProcessorHarness harness;
            harness.prepare (48000.0, blockSize);
            harness.setParameter ("level", tracks[t].levelDb);
            harness.setParameter ("time", tracks[t].timeMs);
            alone.push_back (harness.run (inputs[t], blockSize));
        }

        std::vector<std::vector<std::vector<float>>> outputs (tracks.size(), std::vector<std::vector<float>> (2, std::vector<float> (length)));
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        // Round-robin on one thread, block by block in track order through one reused buffer. 48 x
        // 512 is a whole number of both block sizes, so every block is full.
        for (int start = 0; start < length; start += blockSize)
            for (size_t t = 0; t < tracks.size(); ++t)
            {
                for (int c = 0; c < 2; ++c)
                    buffer.copyFrom (c, 0, inputs[t][(size_t) c].data() + start, blockSize);
                inTurn[t]->processor.processBlock (buffer, midi);
                for (int c = 0; c < 2; ++c)
                    std::copy_n (buffer.getReadPointer (c), blockSize, outputs[t][(size_t) c].begin() + start);
            }

        std::vector<std::vector<std::vector<float>>> concurrent (tracks.size());
        std::vector<std::thread> threads;
        for (size_t t = 0; t < tracks.size(); ++t)
            threads.emplace_back ([&, t] { concurrent[t] = atOnce[t]->run (inputs[t], blockSize); });
        for (auto& thread : threads)
            thread.join();

        for (size_t t = 0; t < tracks.size(); ++t)
        {
            SCOPED_TRACE (t);
            // Vector comparison checks every sample for exact equality, not closeness.
            EXPECT_TRUE (outputs[t] == alone[t]) << "in turn on one thread";
            EXPECT_TRUE (concurrent[t] == alone[t]) << "at once on threads of their own";
        }
    }
}
