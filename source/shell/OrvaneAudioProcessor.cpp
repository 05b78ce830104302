#include "OrvaneAudioProcessor.h"

#include "ParameterIds.h"

#include "../editor/OrvaneAudioProcessorEditor.h"

namespace
{
juce::String decibelText (float value, int)
{
    return juce::String (value, 1) + "dB";
}

juce::String millisecondText (float value, int)
{
    return juce::String (value, 1) + "ms";
}
} // namespace

OrvaneAudioProcessor::OrvaneAudioProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, nullptr, "PARAMETERS", createParameterLayout())
{
    chain.connectParameters ({ parameters.getRawParameterValue (parameterIds::level.getParamID()),
                               parameters.getRawParameterValue (parameterIds::time.getParamID()),
                               parameters.getRawParameterValue (parameterIds::bypass.getParamID()) });

    parameters.addParameterListener (parameterIds::level.getParamID(), this);
    parameters.addParameterListener (parameterIds::time.getParamID(), this);
    parameters.addParameterListener (parameterIds::bypass.getParamID(), this);

    warmUpParameterNotifications();
}

void OrvaneAudioProcessor::warmUpParameterNotifications()
{
    // JUCE's listener lists allocate their bookkeeping on the first notification. Send one now,
    // on the constructing thread, so that the first automation a host delivers on the audio
    // thread allocates nothing. The value-tree state passes a notification on only when the value
    // moved (setting up its tree may already have used up its first unconditional one), so each
    // parameter goes to another value and back. The chain ignores these: its fields keep their
    // construction values.
    const juce::ScopedValueSetter<bool> ignoring (ignoreParameterChanges, true);
    for (const auto* id : { &parameterIds::level, &parameterIds::time, &parameterIds::bypass })
    {
        if (auto* parameter = parameters.getParameter (id->getParamID()))
        {
            const auto value = parameter->getValue();
            for (const auto notified : { value < 0.5f ? 1.0f : 0.0f, value })
            {
                parameter->setValue (notified);
                parameter->sendValueChangedMessageToListeners (notified);
            }
        }
    }
}

OrvaneAudioProcessor::~OrvaneAudioProcessor() = default;

juce::AudioProcessorValueTreeState::ParameterLayout OrvaneAudioProcessor::createParameterLayout()
{
    using Attributes = juce::AudioParameterFloatAttributes;

    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    layout.add (std::make_unique<juce::AudioParameterFloat> (parameterIds::level,
                                                             "Level",
                                                             juce::NormalisableRange<float> (-36.0f, -14.0f, 0.1f, 1.0f),
                                                             -24.0f,
                                                             Attributes().withStringFromValueFunction (decibelText)));
    layout.add (std::make_unique<juce::AudioParameterFloat> (parameterIds::time,
                                                             "Time",
                                                             juce::NormalisableRange<float> (10.0f, 300.0f, 0.1f, 0.6f),
                                                             62.0f,
                                                             Attributes().withStringFromValueFunction (millisecondText)));
    layout.add (std::make_unique<juce::AudioParameterBool> (parameterIds::bypass, "Bypass", false));
    return layout;
}

void OrvaneAudioProcessor::parameterChanged (const juce::String& parameterID, float newValue)
{
    if (ignoreParameterChanges)
        return;

    if (parameterID == parameterIds::level.getParamID())
        chain.setLevelDb (newValue);
    else if (parameterID == parameterIds::time.getParamID())
        chain.setTimeMs (newValue);
    else if (parameterID == parameterIds::bypass.getParamID())
        chain.setBypass (newValue);
}

const juce::String OrvaneAudioProcessor::getName() const
{
    return "Orvane";
}

void OrvaneAudioProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    chain.prepare ({ sampleRate, (juce::uint32) std::max (0, maximumExpectedSamplesPerBlock),
                     (juce::uint32) std::max (0, getMainBusNumInputChannels()) });

    if (chain.getLatencySamples() != getLatencySamples())
        setLatencySamples (chain.getLatencySamples());
}

void OrvaneAudioProcessor::releaseResources()
{
    // Buffers stay allocated: a host that releases and re-prepares with the same settings
    // gets back to work without a single allocation.
}

void OrvaneAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;
    chain.process (buffer);
}

void OrvaneAudioProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;
    chain.processHostBypassed (buffer);
}

double OrvaneAudioProcessor::getTailLengthSeconds() const { return 0.0; }
bool OrvaneAudioProcessor::acceptsMidi() const { return false; }
bool OrvaneAudioProcessor::producesMidi() const { return false; }
bool OrvaneAudioProcessor::isMidiEffect() const { return false; }

juce::AudioProcessorEditor* OrvaneAudioProcessor::createEditor()
{
    return new OrvaneAudioProcessorEditor (*this);
}

bool OrvaneAudioProcessor::hasEditor() const { return true; }

int OrvaneAudioProcessor::getNumPrograms() { return 1; }
int OrvaneAudioProcessor::getCurrentProgram() { return 0; }
void OrvaneAudioProcessor::setCurrentProgram (int) {}
const juce::String OrvaneAudioProcessor::getProgramName (int index)
{
    // The VST3 wrapper lists the single program to the host; Steinberg's validator rejects a
    // program without a name.
    return index == 0 ? "Default" : juce::String();
}
void OrvaneAudioProcessor::changeProgramName (int, const juce::String&) {}

void OrvaneAudioProcessor::getStateInformation (juce::MemoryBlock&)
{
    // Nothing of the plug-in's own is kept with a project: every instance starts from the defaults.
}

void OrvaneAudioProcessor::setStateInformation (const void*, int)
{
}

bool OrvaneAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto& output = layouts.getMainOutputChannelSet();
    if (output != juce::AudioChannelSet::mono() && output != juce::AudioChannelSet::stereo())
        return false;
    return layouts.getMainInputChannelSet() == output;
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new OrvaneAudioProcessor();
}
