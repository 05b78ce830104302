#include "OrvaneAudioProcessorEditor.h"

#include "../shell/OrvaneAudioProcessor.h"

OrvaneAudioProcessorEditor::OrvaneAudioProcessorEditor (OrvaneAudioProcessor& processor)
    : juce::AudioProcessorEditor (processor)
{
    setSize (600, 158);
}

OrvaneAudioProcessorEditor::~OrvaneAudioProcessorEditor() = default;

void OrvaneAudioProcessorEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::black);
}
