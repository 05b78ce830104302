#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The plug-in's drawing style: knobs drawn from the pre-rendered film strip, a flat grey value
    bubble and Inter Bold for the bubble's text. Everything else is LookAndFeel_V4 with its default
    colours. Message thread only, like every look-and-feel. */
class QuenLookAndFeel final : public juce::LookAndFeel_V4
{
public:
    QuenLookAndFeel();
    ~QuenLookAndFeel() override;

    /** Fills the bubble's body as a flat rounded rectangle in panelColour; no arrow, no outline. */
    void drawBubble (juce::Graphics& g, juce::BubbleComponent& bubble, const juce::Point<float>& tip,
                     const juce::Rectangle<float>& body) override;

    /** Draws the film-strip frame for sliderPosProportional (frame ceil (127 p)) as a square of side
        2 * trunc (r), r = min (width, height) / 2 - 0.5, centred one pixel up-left of the area. */
    void drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPosProportional,
                           float rotaryStartAngle, float rotaryEndAngle, juce::Slider& slider) override;

    /** Inter Bold at the default height of 14, from a typeface made anew at every call. */
    juce::Font getSliderPopupFont (juce::Slider& slider) override;

private:
    juce::Typeface::Ptr interTypeface;
    juce::Colour panelColour { 0xff616161 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QuenLookAndFeel)
};
