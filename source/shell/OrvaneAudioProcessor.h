#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "../dsp/SignalChain.h"

/** The plug-in: host answers, parameters and their dispatch into the signal chain.
    Everything that touches audio lives in dsp::SignalChain; this class only adapts it to the host. */
class OrvaneAudioProcessor final : public juce::AudioProcessor,
                                   public juce::AudioProcessorValueTreeState::Listener
{
public:
    OrvaneAudioProcessor();
    ~OrvaneAudioProcessor() override;

    const juce::String getName() const override;

    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    void processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;
    using juce::AudioProcessor::processBlockBypassed;

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    /** Copies a parameter change into the signal chain; runs on whichever thread made the change. */
    void parameterChanged (const juce::String& parameterID, float newValue) override;

    /** Builds the host-visible parameters: level (dB), time (ms), bypass. */
    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    /** The signal chain, for the editor's read-only displays and for tests. */
    dsp::SignalChain& getSignalChain() noexcept { return chain; }
    const dsp::SignalChain& getSignalChain() const noexcept { return chain; }

    juce::AudioProcessorValueTreeState& getParameters() noexcept { return parameters; }

private:
    void warmUpParameterNotifications();

    dsp::SignalChain chain;
    juce::AudioProcessorValueTreeState parameters;

    bool ignoreParameterChanges = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OrvaneAudioProcessor)
};
