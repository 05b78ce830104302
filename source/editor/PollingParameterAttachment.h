#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>

/** Connects one parameter to a control without ever running on the thread that changes the
    parameter. JUCE's own attachments listen to the parameter, and when a host automates it on the
    audio thread they post a message from there: a lock and an allocation on the audio thread for
    every automated change while the editor is open. This attachment instead reads the
    parameter's value on the message thread every 16 ms and hands changes to the control, so the
    audio thread never notices the editor. Message thread only. */
class PollingParameterAttachment final : private juce::Timer
{
public:
    /** `onValue` receives the parameter's plain (denormalised) value whenever it changed. */
    PollingParameterAttachment (juce::RangedAudioParameter& parameter, std::function<void (float)> onValue);
    ~PollingParameterAttachment() override;

    /** Hands the current value to the control now, whether or not it changed. */
    void sendInitialUpdate();

    /** Sets the parameter (a plain value) as one complete host gesture, if it differs. */
    void setValueAsCompleteGesture (float plainValue);

    /** A gesture in steps, for drags: begin, any number of values, end. */
    void beginGesture();
    void setValueAsPartOfGesture (float plainValue);
    void endGesture();

private:
    void timerCallback() override;
    void deliver (float normalisedValue);

    juce::RangedAudioParameter& parameter;
    std::function<void (float)> onValue;
    float lastNormalisedValue = 0.0f;

    JUCE_DECLARE_NON_COPYABLE (PollingParameterAttachment)
};
