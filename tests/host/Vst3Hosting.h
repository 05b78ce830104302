#pragma once

#include "helpers/ExpectedLatency.h"
#include "host/HostedPlugin.h"
#include "orvane/X11ErrorHandler.h"

#include <gtest/gtest.h>

/** The built Orvane.vst3 loaded through JUCE's VST3 hosting (the path a DAW takes), for the
    host-abuse scenarios (helpers/HostAbuseScenarios.h). Message-thread calls (loading,
    preparation, layout) come from the test's main thread. */
class Vst3Hosting
{
public:
    // A new set-up of the same instance is a full preparation when rate, block size or layout change.
    static constexpr bool preparesAnInstanceAgain = true;
    static constexpr bool hasMonoLayout = true;
    // A VST3 host must not send more samples than it announced, but some do: the patched wrapper
    // (scripts/juce-patches/vst3-overlong-blocks.patch) processes them in pieces.
    static constexpr bool takesOverlongBlocks = true;
    static constexpr bool changesParametersOnTheMessageThread = true;
    // The hosted editor embeds the plug-in's own window: it needs an X display (CTest gives it Xvfb).
    static constexpr bool opensEditorWhileAudioRuns = true;
    static constexpr bool editorNeedsADisplay = true;
    static constexpr bool inspectsTheChain = false;

    explicit Vst3Hosting (int channels)
    {
        juce::String error;
        instance = host::loadPlugin (juce::File (ORVANE_TEST_BUNDLE), 48000.0, 512, error).instance;
        EXPECT_NE (instance, nullptr) << error;
        if (instance == nullptr)
            return;
        hostBypass = instance->getBypassParameter();
        EXPECT_NE (hostBypass, nullptr) << "JUCE's VST3 wrapper offers the host a bypass of its own";
        if (channels != 2)
            setChannels (channels);
    }

    bool isLoaded() const { return instance != nullptr && hostBypass != nullptr; }

    /** A VST3 host may change bus arrangements only while the plug-in is inactive. */
    void setChannels (int channels)
    {
        instance->releaseResources();
        const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (set);
        layout.outputBuses.add (set);
        EXPECT_TRUE (instance->setBusesLayout (layout));
    }

    /** Prepares and runs the message loop until the latency the plug-in reports has arrived. */
    bool prepare (double rate, int blockSize)
    {
        instance->prepareToPlay (rate, blockSize);
        const int expected = expectedLatency::samplesAt (rate);
        for (int i = 0; i < 200 && instance->getLatencySamples() != expected; ++i)
            host::pumpMessages (5);
        return false;
    }

    int numChannels() const { return instance->getTotalNumInputChannels(); }
    int latencySamples() const { return instance->getLatencySamples(); }

    /** A VST3 host moves parameters by normalised values; the plug-in's own ranges turn plain
        values into those. */
    struct Parameter
    {
        juce::AudioProcessorParameter* hosted;
        juce::NormalisableRange<float> range;
    };

    Parameter parameter (const char* id)
    {
        auto* hosted = host::findParameter (*instance, id);
        EXPECT_NE (hosted, nullptr) << id;
        const juce::String name (id);
        if (name == "level")
            return { hosted, { -36.0f, -14.0f, 0.1f } };
        if (name == "time")
            return { hosted, { 10.0f, 300.0f, 0.1f, 0.6f } };
        return { hosted, { 0.0f, 1.0f, 1.0f } };
    }

    void setParameter (const Parameter& parameter, float plainValue) { parameter.hosted->setValue (parameter.range.convertTo0to1 (plainValue)); }
    float parameterValue (const Parameter& parameter) const { return parameter.range.convertFrom0to1 (parameter.hosted->getValue()); }

    /** The host's own bypass is the wrapper's bypass parameter, moved with the audio. */
    void process (juce::AudioBuffer<float>& block, bool hostBypassed)
    {
        if (hostBypassed != bypassing)
        {
            hostBypass->setValue (hostBypassed ? 1.0f : 0.0f);
            bypassing = hostBypassed;
        }
        juce::MidiBuffer midi;
        instance->processBlock (block, midi);
    }

    void idle() { host::pumpMessages (1); }

    /** The host's window for the plug-in's editor; it shows the plug-in's own view once it is on
        the desktop. Message thread. */
    juce::AudioProcessorEditor* createEditor()
    {
        x11ErrorHandler::install();
        return instance->createEditorIfNeeded();
    }

    std::unique_ptr<juce::AudioPluginInstance> instance;
    juce::AudioProcessorParameter* hostBypass = nullptr;
    bool bypassing = false;
};
