#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

class OrvaneAudioProcessor;

/** The plug-in window. */
class OrvaneAudioProcessorEditor final : public juce::AudioProcessorEditor
{
public:
    explicit OrvaneAudioProcessorEditor (OrvaneAudioProcessor& processor);
    ~OrvaneAudioProcessorEditor() override;

    void paint (juce::Graphics& g) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OrvaneAudioProcessorEditor)
};
