/*
 * Connects a button's toggle state to a parameter both ways: polled values set the state, and
 * clicks write it back as one host gesture.
 */
#include "PollingButtonAttachment.h"

PollingButtonAttachment::PollingButtonAttachment (juce::RangedAudioParameter& parameter, juce::Button& buttonToAttach)
    : button (buttonToAttach), attachment (parameter, [this] (float value) { setValue (value); })
{
    attachment.sendInitialUpdate();
    button.addListener (this);
}

PollingButtonAttachment::~PollingButtonAttachment()
{
    button.removeListener (this);
}

void PollingButtonAttachment::setValue (float plainValue)
{
    // The synchronous notification reaches buttonClicked during this call, and the flag keeps it
    // from writing the received value back.
    const juce::ScopedValueSetter<bool> ignoring (ignoreCallbacks, true);
    button.setToggleState (plainValue >= 0.5f, juce::sendNotificationSync);
}

void PollingButtonAttachment::buttonClicked (juce::Button*)
{
    if (! ignoreCallbacks)
        attachment.setValueAsCompleteGesture (button.getToggleState() ? 1.0f : 0.0f);
}
