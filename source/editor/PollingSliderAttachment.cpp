/*
 * Binds a juce::Slider to a RangedAudioParameter through a PollingParameterAttachment. The
 * constructor copies the parameter's text conversions, default and range into the slider, then
 * pushes the current value before it starts listening. Values found by polling arrive in setValue,
 * which moves the slider while ignoreCallbacks keeps them from being sent back. The user's own
 * changes go out through sliderValueChanged as gesture steps, bracketed by the drag start and end
 * callbacks.
 */
#include "PollingSliderAttachment.h"

PollingSliderAttachment::PollingSliderAttachment (juce::RangedAudioParameter& parameter, juce::Slider& sliderToAttach)
    : slider (sliderToAttach), attachment (parameter, [this] (float value) { setValue (value); })
{
    // Typed text is parsed by the parameter into a normalised value, then converted to plain
    // units, because the slider holds plain values.
    slider.valueFromTextFunction = [&parameter] (const juce::String& text) {
        return (double) parameter.convertFrom0to1 (parameter.getValueForText (text));
    };
    slider.textFromValueFunction = [&parameter] (double value) {
        return parameter.getText (parameter.convertTo0to1 ((float) value), 0);
    };
    slider.setDoubleClickReturnValue (true, parameter.convertFrom0to1 (parameter.getDefaultValue()));

    // The slider works in the parameter's own units through the parameter's range, so its travel,
    // skew and snapping are exactly the parameter's.
    auto range = parameter.getNormalisableRange();
    // Each lambda copies range and overwrites its ends with the start and end the slider passes
    // in, so a slider that narrows its range still maps through the parameter's skew and snapping.
    juce::NormalisableRange<double> sliderRange {
        (double) range.start,
        (double) range.end,
        [range] (double start, double end, double proportion) mutable {
            range.start = (float) start;
            range.end = (float) end;
            return (double) range.convertFrom0to1 ((float) proportion);
        },
        [range] (double start, double end, double value) mutable {
            range.start = (float) start;
            range.end = (float) end;
            return (double) range.convertTo0to1 ((float) value);
        },
        [range] (double start, double end, double value) mutable {
            range.start = (float) start;
            range.end = (float) end;
            return (double) range.snapToLegalValue ((float) value);
        }
    };
    sliderRange.interval = range.interval;
    sliderRange.skew = range.skew;
    sliderRange.symmetricSkew = range.symmetricSkew;
    slider.setNormalisableRange (sliderRange);

    // The starting value is in place before listening begins. valueChanged() is called directly so
    // the slider's own hook also runs once for that value.
    attachment.sendInitialUpdate();
    slider.valueChanged();
    slider.addListener (this);
}

PollingSliderAttachment::~PollingSliderAttachment()
{
    slider.removeListener (this);
}

void PollingSliderAttachment::setValue (float plainValue)
{
    // The setter restores the flag on exit. With sendNotificationSync, the listener runs inside
    // this scope, so sliderValueChanged sees true and does not write the polled value back.
    const juce::ScopedValueSetter<bool> ignoring (ignoreCallbacks, true);
    slider.setValue (plainValue, juce::sendNotificationSync);
}

void PollingSliderAttachment::sliderValueChanged (juce::Slider*)
{
    // Changes that did not come from polling go out as gesture steps. beginGesture and endGesture
    // come only from the drag callbacks.
    if (! ignoreCallbacks)
        attachment.setValueAsPartOfGesture ((float) slider.getValue());
}

void PollingSliderAttachment::sliderDragStarted (juce::Slider*)
{
    attachment.beginGesture();
}

void PollingSliderAttachment::sliderDragEnded (juce::Slider*)
{
    attachment.endGesture();
}
