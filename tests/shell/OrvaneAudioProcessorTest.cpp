/*
 * Checks the processor as a host sees it. It covers the fixed answers to host queries, that state
 * is neither saved nor restored, the accepted bus layouts, and the three parameters with their
 * ranges, text and dispatch into the signal chain. A final group runs automation on another thread
 * while blocks are processed. The tests go through the chain's accessors to see what each
 * parameter change reached, relying on a change arriving in the chain before setValueNotifyingHost
 * returns.
 */
#include <gtest/gtest.h>

#include "shell/OrvaneAudioProcessor.h"

#include <thread>

namespace
{
// A missing id is recorded as a failure carrying the id, so the case that asked for it can be
// found.
juce::RangedAudioParameter& parameterOf (OrvaneAudioProcessor& processor, const char* id)
{
    auto* parameter = processor.getParameters().getParameter (id);
    EXPECT_NE (parameter, nullptr) << id;
    return *parameter;
}

void setPlainValue (OrvaneAudioProcessor& processor, const char* id, float plainValue)
{
    auto& parameter = parameterOf (processor, id);
    // Plain values are converted to the normalised 0..1 form first, so they pass through the
    // range's skew and interval as a host's would.
    parameter.setValueNotifyingHost (parameter.convertTo0to1 (plainValue));
}
} // namespace

TEST (OrvaneAudioProcessor, AnswersTheHostsQuestions)
{
    OrvaneAudioProcessor processor;
    EXPECT_EQ (processor.getName(), "Orvane");
    EXPECT_FALSE (processor.acceptsMidi());
    EXPECT_FALSE (processor.producesMidi());
    EXPECT_FALSE (processor.isMidiEffect());
    EXPECT_EQ (processor.getTailLengthSeconds(), 0.0);
    EXPECT_TRUE (processor.hasEditor());
    EXPECT_FALSE (processor.supportsDoublePrecisionProcessing());
    EXPECT_EQ (processor.getBypassParameter(), nullptr);

    EXPECT_EQ (processor.getNumPrograms(), 1);
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    // Program changes and renames are accepted without effect: the single program stays 0 and
    // keeps the name "Default", and an index out of range gives an empty name.
    processor.setCurrentProgram (3);
    processor.changeProgramName (0, "Renamed");
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    EXPECT_EQ (processor.getProgramName (0), "Default");
    EXPECT_EQ (processor.getProgramName (5), "");

    EXPECT_EQ (processor.getTotalNumInputChannels(), 2);
    EXPECT_EQ (processor.getTotalNumOutputChannels(), 2);
    EXPECT_EQ (processor.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (processor.getBus (false, 0)->getName(), "Output");
}

TEST (OrvaneAudioProcessor, KeepsNoStateOfItsOwn)
{
    OrvaneAudioProcessor processor;
    setPlainValue (processor, "level", -30.0f);

    // The block is filled beforehand so that any write to it by getStateInformation would show.
    juce::MemoryBlock block ("untouched", 9);
    processor.getStateInformation (block);
    EXPECT_EQ (block, juce::MemoryBlock ("untouched", 9));

    const char garbage[] = "<PARAMETERS><PARAM id=\"level\" value=\"-14\"/></PARAMETERS>";
    // Neither well-formed parameter XML nor a null pointer with size 0 may change anything: level
    // keeps the -30 set above.
    processor.setStateInformation (garbage, (int) sizeof (garbage));
    processor.setStateInformation (nullptr, 0);
    EXPECT_FLOAT_EQ (parameterOf (processor, "level").convertFrom0to1 (parameterOf (processor, "level").getValue()), -30.0f);
}

TEST (OrvaneAudioProcessor, AcceptsMatchingMonoOrStereoLayoutsOnly)
{
    OrvaneAudioProcessor processor;
    using Set = juce::AudioChannelSet;
    const struct
    {
        Set in, out;
        bool accepted;
    } cases[] = {
        { Set::mono(), Set::mono(), true },       { Set::stereo(), Set::stereo(), true },
        { Set::mono(), Set::stereo(), false },    { Set::stereo(), Set::mono(), false },
        { Set::disabled(), Set::stereo(), false }, { Set::create5point1(), Set::create5point1(), false },
        { Set::createLCR(), Set::createLCR(), false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.in.getDescription() + " -> " + c.out.getDescription());
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.in);
        layout.outputBuses.add (c.out);
        EXPECT_EQ (processor.checkBusesLayoutSupported (layout), c.accepted);
    }
}

TEST (OrvaneAudioProcessor, ExposesLevelTimeAndBypassWithTheirRanges)
{
    OrvaneAudioProcessor processor;
    const auto& all = processor.getParameters().processor.getParameters();
    ASSERT_EQ (all.size(), 3);
    EXPECT_EQ (all[0]->getName (32), "Level");
    EXPECT_EQ (all[1]->getName (32), "Time");
    EXPECT_EQ (all[2]->getName (32), "Bypass");

    const struct
    {
        const char* id;
        float start, end, interval, skew, defaultValue;
    } ranges[] = {
        { "level", -36.0f, -14.0f, 0.1f, 1.0f, -24.0f },
        { "time", 10.0f, 300.0f, 0.1f, 0.6f, 62.0f },
        { "bypass", 0.0f, 1.0f, 1.0f, 1.0f, 0.0f },
    };
    for (const auto& r : ranges)
    {
        SCOPED_TRACE (r.id);
        auto& parameter = parameterOf (processor, r.id);
        const auto& range = parameter.getNormalisableRange();
        EXPECT_FLOAT_EQ (range.start, r.start);
        EXPECT_FLOAT_EQ (range.end, r.end);
        EXPECT_FLOAT_EQ (range.interval, r.interval);
        EXPECT_FLOAT_EQ (range.skew, r.skew);
        EXPECT_FALSE (range.symmetricSkew);
        EXPECT_FLOAT_EQ (parameter.convertFrom0to1 (parameter.getDefaultValue()), r.defaultValue);
        EXPECT_EQ (parameter.getLabel(), "");
        EXPECT_TRUE (parameter.isAutomatable());
        EXPECT_FALSE (parameter.isMetaParameter());
        EXPECT_EQ (parameter.getVersionHint(), 0);
    }

    // With skew 0.6 the middle of the time range maps to 10 + 290 × 0.5^(1/0.6) ≈ 10 + 290 × 0.315
    // ≈ 101.3 ms.
    EXPECT_NEAR (parameterOf (processor, "time").convertFrom0to1 (0.5f), 101.3f, 0.05f);
    // An interval of 0.1 snaps values: -20.04 dB comes back as -20.0, and 62.06 ms as 62.1.
    EXPECT_FLOAT_EQ (parameterOf (processor, "level").convertFrom0to1 (parameterOf (processor, "level").convertTo0to1 (-20.04f)), -20.0f);
    EXPECT_FLOAT_EQ (parameterOf (processor, "time").convertFrom0to1 (parameterOf (processor, "time").convertTo0to1 (62.06f)), 62.1f);
}

TEST (OrvaneAudioProcessor, PrintsAndParsesParameterText)
{
    OrvaneAudioProcessor processor;
    auto& level = parameterOf (processor, "level");
    auto& time = parameterOf (processor, "time");

    const struct
    {
        juce::RangedAudioParameter& parameter;
        float plain;
        const char* text;
    } printed[] = {
        { level, -36.0f, "-36.0dB" }, { level, -24.0f, "-24.0dB" }, { level, -14.0f, "-14.0dB" },
        { time, 10.0f, "10.0ms" },    { time, 62.0f, "62.0ms" },    { time, 300.0f, "300.0ms" },
    };
    for (const auto& p : printed)
        EXPECT_EQ (p.parameter.getText (p.parameter.convertTo0to1 (p.plain), 64), p.text);

    // Typed text is parsed with or without the unit, and with or without a space before it.
    for (const char* typed : { "-20dB", "-20", "-20.0 dB" })
    {
        SCOPED_TRACE (typed);
        EXPECT_NEAR (level.convertFrom0to1 (level.getValueForText (typed)), -20.0f, 1.0e-4f);
    }
    EXPECT_NEAR (time.convertFrom0to1 (time.getValueForText ("150ms")), 150.0f, 1.0e-3f);
}

TEST (OrvaneAudioProcessor, DispatchesParameterChangesIntoTheChain)
{
    OrvaneAudioProcessor processor;
    auto& chain = processor.getSignalChain();
    EXPECT_EQ (chain.getBypassed(), 0);

    // Before any preparation the chain assumes 44.1 kHz: 62 ms gives a usable coefficient.
    setPlainValue (processor, "time", 50.0f);
    setPlainValue (processor, "time", 62.0f);
    // At 44.1 kHz, 62 ms is 2734.2 samples, and 1 − exp(−1/2734.2) ≈ 3.6566e-4.
    EXPECT_NEAR (chain.getTimeCoefficient(), 3.6566e-4f, 1.0e-7f);

    processor.prepareToPlay (48000.0, 512);
    const struct
    {
        float timeMs, coefficient;
    } times[] = { { 62.0f, 3.3598e-4f }, { 10.0f, 2.0811e-3f }, { 300.0f, 6.9442e-5f } };
    for (const auto& t : times)
    {
        SCOPED_TRACE (t.timeMs);
        setPlainValue (processor, "time", t.timeMs);
        EXPECT_NEAR (chain.getTimeCoefficient(), t.coefficient, t.coefficient * 1.0e-3f);
        EXPECT_GT (chain.getTimeCoefficient(), 0.0f);
        EXPECT_LT (chain.getTimeCoefficient(), 1.0f);
    }

    // Raw values the range cannot produce still give a coefficient within [0, 1].
    processor.parameterChanged ("time", 0.00005f);
    EXPECT_EQ (chain.getTimeCoefficient(), 1.0f);
    processor.parameterChanged ("time", std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ (chain.getTimeCoefficient(), 1.0f);

    setPlainValue (processor, "bypass", 1.0f);
    EXPECT_EQ (chain.getBypassed(), 1);
    setPlainValue (processor, "bypass", 0.0f);
    EXPECT_EQ (chain.getBypassed(), 0);

    setPlainValue (processor, "level", -30.0f);
    EXPECT_FLOAT_EQ (chain.getLevelDb(), -30.0f);

    const auto coefficientBefore = chain.getTimeCoefficient();
    // Ids match exactly, so "Level", "gain" and the empty id reach nothing, and all three chain
    // values stay as they were.
    processor.parameterChanged ("Level", -14.0f);
    processor.parameterChanged ("gain", 1.0f);
    processor.parameterChanged ("", 1.0f);
    EXPECT_FLOAT_EQ (chain.getLevelDb(), -30.0f);
    EXPECT_EQ (chain.getBypassed(), 0);
    EXPECT_EQ (chain.getTimeCoefficient(), coefficientBefore);
}

TEST (OrvaneAudioProcessor, TakesParameterChangesFromAnotherThreadWhileProcessing)
{
    OrvaneAudioProcessor processor;
    processor.prepareToPlay (48000.0, 256);

    // The automation thread keeps changing parameters until enough blocks have had changes land
    // while they were being processed, however the two threads happen to be scheduled.
    constexpr int wantedOverlaps = 50;
    std::atomic<int> changesMade { 0 }, overlappingBlocks { 0 };
    std::atomic<bool> done { false };
    std::thread automation ([&] {
        for (int i = 0; overlappingBlocks.load() < wantedOverlaps && i < 10000000; ++i)
        {
            // i % 221 steps through 221 values of 0.1 dB, covering the whole level range from -36
            // to -14.
            setPlainValue (processor, "level", -36.0f + (float) (i % 221) * 0.1f);
            setPlainValue (processor, "time", 10.0f + (float) (i % 100));
            setPlainValue (processor, "bypass", (float) (i % 2));
            ++changesMade;
        }
        // A known final set, checked once both threads are done, shows that the last values
        // written are the ones the chain holds.
        setPlainValue (processor, "level", -18.0f);
        setPlainValue (processor, "time", 100.0f);
        setPlainValue (processor, "bypass", 1.0f);
        done = true;
    });

    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    // A fixed seed makes the noise input the same on every run.
    juce::Random random (7);
    while (! done)
    {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 256; ++i)
                buffer.setSample (c, i, random.nextFloat() - 0.5f);
        const int changesBefore = changesMade.load();
        processor.processBlock (buffer, midi);
        // A block counts as overlapping when the change counter moved while processBlock ran.
        if (changesMade.load() != changesBefore)
            ++overlappingBlocks;
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 256; ++i)
                ASSERT_TRUE (std::isfinite (buffer.getSample (c, i)));
    }
    automation.join();

    EXPECT_GE (overlappingBlocks.load(), wantedOverlaps) << "blocks processed while the parameters changed";
    auto& chain = processor.getSignalChain();
    EXPECT_FLOAT_EQ (chain.getLevelDb(), -18.0f);
    // 100 ms at 48 kHz is 4800 samples, and 1 − exp(−1/4800) ≈ 2.0831e-4.
    EXPECT_NEAR (chain.getTimeCoefficient(), 2.0831e-4f, 1.0e-7f);
    EXPECT_EQ (chain.getBypassed(), 1);
}

TEST (OrvaneAudioProcessor, StartsFromItsConstructionValuesUntilPrepared)
{
    OrvaneAudioProcessor processor;
    const auto& chain = processor.getSignalChain();
    // Before preparation the chain shows its own initial level of -22 dB, not the parameter
    // default of -24. The loudness reads -200 and the settings flag is still clear.
    EXPECT_FLOAT_EQ (chain.getLevelDb(), -22.0f);
    EXPECT_EQ (chain.getBypassed(), 0);
    EXPECT_EQ (chain.getSettingsApplied(), 0);
    EXPECT_FLOAT_EQ (chain.getInputLoudness(), -200.0f);
    EXPECT_FLOAT_EQ (chain.getOutputLoudness(), -200.0f);

    // The preparation copies the parameters, whatever was reported before.
    processor.prepareToPlay (48000.0, 512);
    EXPECT_FLOAT_EQ (chain.getLevelDb(), -24.0f);
    EXPECT_EQ (chain.getSettingsApplied(), 1);
}
