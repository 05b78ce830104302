#pragma once

#include "PollingParameterAttachment.h"

/** A slider bound to a parameter the way JUCE's slider attachment binds it (range, interval and
    skew, text forms, double-click to the default, drags reported as host gestures), but updated by
    polling on the message thread so that automation on the audio thread costs nothing there. */
class PollingSliderAttachment final : private juce::Slider::Listener
{
public:
    PollingSliderAttachment (juce::RangedAudioParameter& parameter, juce::Slider& slider);
    ~PollingSliderAttachment() override;

private:
    void setValue (float plainValue);
    void sliderValueChanged (juce::Slider*) override;
    void sliderDragStarted (juce::Slider*) override;
    void sliderDragEnded (juce::Slider*) override;

    juce::Slider& slider;
    PollingParameterAttachment attachment;
    bool ignoreCallbacks = false;

    JUCE_DECLARE_NON_COPYABLE (PollingSliderAttachment)
};
