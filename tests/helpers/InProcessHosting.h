#pragma once

#include "shell/OrvaneAudioProcessor.h"

#include <gtest/gtest.h>

#include <cmath>

/** The processor hosted in process, for the host-abuse scenarios (helpers/HostAbuseScenarios.h):
    finer control than any plug-in interface allows, and a look at the signal chain's fields. */
class InProcessHosting
{
public:
    // A new set-up of the same instance is a full preparation when rate, block size or layout change.
    static constexpr bool preparesAnInstanceAgain = true;
    static constexpr bool hasMonoLayout = true;
    static constexpr bool takesOverlongBlocks = true;
    static constexpr bool changesParametersOnTheMessageThread = true;
    static constexpr bool opensEditorWhileAudioRuns = true;
    static constexpr bool editorNeedsADisplay = false;
    static constexpr bool inspectsTheChain = true;

    explicit InProcessHosting (int channels) { setChannels (channels); }

    bool isLoaded() const { return true; }

    void setChannels (int channels)
    {
        const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (set);
        layout.outputBuses.add (set);
        EXPECT_TRUE (processor.setBusesLayout (layout));
    }

    bool prepare (double rate, int blockSize)
    {
        sampleRate = rate;
        processor.setRateAndBufferSizeDetails (rate, blockSize);
        processor.prepareToPlay (rate, blockSize);
        return false;
    }

    int numChannels() const { return processor.getTotalNumInputChannels(); }
    int latencySamples() const { return processor.getLatencySamples(); }

    using Parameter = juce::RangedAudioParameter*;
    Parameter parameter (const char* id) { return processor.getParameters().getParameter (id); }
    void setParameter (Parameter parameter, float plainValue) { parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue)); }
    float parameterValue (Parameter parameter) const { return parameter->convertFrom0to1 (parameter->getValue()); }

    void process (juce::AudioBuffer<float>& block, bool hostBypassed)
    {
        juce::MidiBuffer midi;
        if (hostBypassed)
            processor.processBlockBypassed (block, midi);
        else
            processor.processBlock (block, midi);
    }

    void idle() {}

    juce::AudioProcessorEditor* createEditor() { return processor.createEditorIfNeeded(); }

    /** The chain's working fields hold exactly these parameter values. */
    void expectTheChainRunsWith (float levelDb, float timeMs, bool bypass) const
    {
        const auto& chain = processor.getSignalChain();
        EXPECT_FLOAT_EQ (chain.getLevelDb(), levelDb);
        EXPECT_EQ (chain.getBypassed(), bypass ? 1 : 0);
        EXPECT_NEAR (chain.getTimeCoefficient(), 1.0 - std::exp (-1.0 / (timeMs * 0.001 * sampleRate)), 1.0e-7);
    }

    OrvaneAudioProcessor processor;
    double sampleRate = 0.0;
};
