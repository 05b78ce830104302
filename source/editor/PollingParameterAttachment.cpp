/*
 * Mirrors one parameter into a callback by polling it on a 16 ms timer, and writes values back to
 * it with host gestures. The callback gets plain values converted from the normalised ones, and
 * only when the normalised value differs exactly from the last one delivered.
 */
#include "PollingParameterAttachment.h"

namespace
{
// The editor's own refresh rate: a host's automation shows on the control within one frame.
constexpr int pollIntervalMs = 16;
} // namespace

// The current value counts as already delivered, so polling stays quiet until sendInitialUpdate or
// a real change.
PollingParameterAttachment::PollingParameterAttachment (juce::RangedAudioParameter& parameterToAttach,
                                                        std::function<void (float)> valueCallback)
    : parameter (parameterToAttach), onValue (std::move (valueCallback)), lastNormalisedValue (parameter.getValue())
{
    startTimer (pollIntervalMs);
}

PollingParameterAttachment::~PollingParameterAttachment()
{
    stopTimer();
}

void PollingParameterAttachment::sendInitialUpdate()
{
    deliver (parameter.getValue());
}

void PollingParameterAttachment::timerCallback()
{
    const auto value = parameter.getValue();
    if (! juce::exactlyEqual (value, lastNormalisedValue))
        deliver (value);
}

void PollingParameterAttachment::deliver (float normalisedValue)
{
    lastNormalisedValue = normalisedValue;
    if (onValue != nullptr)
        onValue (parameter.convertFrom0to1 (normalisedValue));
}

void PollingParameterAttachment::setValueAsCompleteGesture (float plainValue)
{
    const auto normalised = parameter.convertTo0to1 (plainValue);
    // A value already in place, within approximatelyEqual, sends no gesture to the host.
    if (juce::approximatelyEqual (parameter.getValue(), normalised))
        return;

    parameter.beginChangeGesture();
    parameter.setValueNotifyingHost (normalised);
    parameter.endChangeGesture();
}

void PollingParameterAttachment::beginGesture()
{
    parameter.beginChangeGesture();
}

void PollingParameterAttachment::setValueAsPartOfGesture (float plainValue)
{
    const auto normalised = parameter.convertTo0to1 (plainValue);
    // Sends nothing to the host when the value is already in place.
    if (! juce::approximatelyEqual (parameter.getValue(), normalised))
        parameter.setValueNotifyingHost (normalised);
}

void PollingParameterAttachment::endGesture()
{
    parameter.endChangeGesture();
}
