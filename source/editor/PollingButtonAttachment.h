#pragma once

#include "PollingParameterAttachment.h"

/** A toggle button bound to a bool parameter: a click sets the parameter as one complete host
    gesture; a change of the parameter (from the host, on any thread) reaches the button's toggle
    state, with a synchronous notification, on the message thread's next poll. */
class PollingButtonAttachment final : private juce::Button::Listener
{
public:
    PollingButtonAttachment (juce::RangedAudioParameter& parameter, juce::Button& button);
    ~PollingButtonAttachment() override;

private:
    void setValue (float plainValue);
    void buttonClicked (juce::Button*) override;

    juce::Button& button;
    PollingParameterAttachment attachment;
    bool ignoreCallbacks = false;

    JUCE_DECLARE_NON_COPYABLE (PollingButtonAttachment)
};
