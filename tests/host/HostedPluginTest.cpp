// The built bundle as a DAW sees it through JUCE's VST3 hosting: parameters, layouts, state.

#include <gtest/gtest.h>

#include "host/HostedPlugin.h"

namespace
{
// A failed load records a non-fatal failure with the loader's message and returns null, so every
// caller still asserts on the result.
std::unique_ptr<juce::AudioPluginInstance> loadBuiltPlugin (double sampleRate = 48000.0, int blockSize = 512)
{
    juce::String error;
    auto loaded = host::loadPlugin (juce::File (ORVANE_TEST_BUNDLE), sampleRate, blockSize, error);
    EXPECT_NE (loaded.instance, nullptr) << error;
    return std::move (loaded.instance);
}

// One input bus and one output bus, the shape the plug-in declares.
juce::AudioProcessor::BusesLayout layoutOf (const juce::AudioChannelSet& in, const juce::AudioChannelSet& out)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (in);
    layout.outputBuses.add (out);
    return layout;
}
} // namespace

// Checks the description the host reads from the bundle, and the processor's own answers: no MIDI,
// no tail, an editor, and one stereo bus each way named Input and Output.
TEST (HostedPlugin, DescribesItselfAsAStereoSpatialEffect)
{
    juce::String error;
    auto loaded = host::loadPlugin (juce::File (ORVANE_TEST_BUNDLE), 48000.0, 512, error);
    ASSERT_NE (loaded.instance, nullptr) << error;

    EXPECT_EQ (loaded.description.name, "Orvane");
    EXPECT_EQ (loaded.description.manufacturerName, "Kestova");
    EXPECT_EQ (loaded.description.version, "1.0.6");
    EXPECT_EQ (loaded.description.category, "Fx|Spatial");
    EXPECT_FALSE (loaded.description.isInstrument);

    auto& plugin = *loaded.instance;
    EXPECT_EQ (plugin.getName(), "Orvane");
    EXPECT_FALSE (plugin.acceptsMidi());
    EXPECT_FALSE (plugin.producesMidi());
    EXPECT_EQ (plugin.getTailLengthSeconds(), 0.0);
    EXPECT_TRUE (plugin.hasEditor());
    ASSERT_EQ (plugin.getBusCount (true), 1);
    ASSERT_EQ (plugin.getBusCount (false), 1);
    EXPECT_EQ (plugin.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (plugin.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (plugin.getBus (true, 0)->getDefaultLayout(), juce::AudioChannelSet::stereo());
    EXPECT_EQ (plugin.getBus (false, 0)->getDefaultLayout(), juce::AudioChannelSet::stereo());
}

TEST (HostedPlugin, AcceptsOnlyMatchingMonoOrStereoLayouts)
{
    auto plugin = loadBuiltPlugin();
    ASSERT_NE (plugin, nullptr);

    using Set = juce::AudioChannelSet;
    // Each row pairs an input and an output set with whether they should be accepted. Only
    // matching mono or matching stereo pass; mismatched pairs and larger sets are refused.
    const struct
    {
        Set in, out;
        bool accepted;
    } cases[] = {
        { Set::mono(), Set::mono(), true },
        { Set::stereo(), Set::stereo(), true },
        { Set::mono(), Set::stereo(), false },
        { Set::stereo(), Set::mono(), false },
        { Set::create5point1(), Set::create5point1(), false },
        { Set::quadraphonic(), Set::quadraphonic(), false },
    };
    for (const auto& c : cases)
    {
        // The trace names the failing row in the message.
        SCOPED_TRACE (c.in.getDescription() + " -> " + c.out.getDescription());
        EXPECT_EQ (plugin->checkBusesLayoutSupported (layoutOf (c.in, c.out)), c.accepted);
    }
}

// getText at 0 and 1 shows each range's ends as the plug-in formats them. For example, level runs
// from -36.0dB to -14.0dB with a default of -24.0dB.
TEST (HostedPlugin, ShowsTheParametersWithTheirTextForms)
{
    auto plugin = loadBuiltPlugin();
    ASSERT_NE (plugin, nullptr);

    const struct
    {
        const char* id;
        const char* name;
        const char* defaultText;
        const char* minimumText;
        const char* maximumText;
    } expected[] = {
        { "level", "Level", "-24.0dB", "-36.0dB", "-14.0dB" },
        { "time", "Time", "62.0ms", "10.0ms", "300.0ms" },
    };

    // The plug-in's own parameters come first, in the order level, time, bypass.
    const auto& parameters = plugin->getParameters();
    // At least three rather than exactly three, because further parameters may follow the
    // plug-in's own.
    ASSERT_GE (parameters.size(), 3);
    EXPECT_EQ (parameters[0]->getName (64), "Level");
    EXPECT_EQ (parameters[1]->getName (64), "Time");
    EXPECT_EQ (parameters[2]->getName (64), "Bypass");

    for (const auto& e : expected)
    {
        SCOPED_TRACE (e.id);
        // Parameters are found by id here, unlike the positional checks above.
        auto* parameter = host::findParameter (*plugin, e.id);
        ASSERT_NE (parameter, nullptr);
        EXPECT_EQ (parameter->getName (64), e.name);
        EXPECT_EQ (parameter->getText (parameter->getDefaultValue(), 64), e.defaultText);
        EXPECT_EQ (parameter->getText (0.0f, 64), e.minimumText);
        EXPECT_EQ (parameter->getText (1.0f, 64), e.maximumText);
        EXPECT_TRUE (parameter->isAutomatable());
    }

    // Bypass is taken by position, as the third parameter. Its two steps are off and on, and it
    // starts off.
    auto* bypass = parameters[2];
    EXPECT_EQ (bypass->getDefaultValue(), 0.0f);
    EXPECT_EQ (bypass->getNumSteps(), 2);
}

// Moves every parameter away from its default, saves the state, restores it into a fresh instance,
// and expects every parameter back at its default.
TEST (HostedPlugin, RestoredStateBringsEveryParameterBackAtItsDefault)
{
    auto plugin = loadBuiltPlugin();
    ASSERT_NE (plugin, nullptr);

    for (const char* id : { "level", "time", "bypass" })
        host::findParameter (*plugin, id)->setValueNotifyingHost (0.9f);

    juce::MemoryBlock saved;
    plugin->getStateInformation (saved);

    // A second, separate load, so only the saved bytes link the two instances.
    auto restored = loadBuiltPlugin();
    ASSERT_NE (restored, nullptr);
    restored->setStateInformation (saved.getData(), (int) saved.getSize());

    for (const char* id : { "level", "time", "bypass" })
    {
        SCOPED_TRACE (id);
        auto* parameter = host::findParameter (*restored, id);
        // The comparison is on the normalised scale that getValue and getDefaultValue both use.
        EXPECT_FLOAT_EQ (parameter->getValue(), parameter->getDefaultValue());
    }
}
