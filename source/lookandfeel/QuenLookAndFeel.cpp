#include "QuenLookAndFeel.h"

#include "EmbeddedResources.h"

#include <cmath>

namespace
{
juce::Typeface::Ptr makeInterTypeface()
{
    return juce::Typeface::createSystemTypefaceFor (resources::InterBoldTypeface.data, (size_t) resources::InterBoldTypeface.size);
}
} // namespace

QuenLookAndFeel::QuenLookAndFeel() :
    interTypeface (makeInterTypeface())
{
}

QuenLookAndFeel::~QuenLookAndFeel() = default;

void QuenLookAndFeel::drawBubble (juce::Graphics& g, juce::BubbleComponent&, const juce::Point<float>&,
                                  const juce::Rectangle<float>& body)
{
    g.setColour (panelColour);
    g.fillRoundedRectangle (body, 2.0f);
}

void QuenLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPosProportional,
                                        float, float, juce::Slider&)
{
    // Decoded once, then served from the image cache by the address of the embedded data.
    const auto strip = juce::ImageCache::getFromMemory (resources::KnobFilmStrip.data, resources::KnobFilmStrip.size);
    const int stripWidth = strip.isValid() ? strip.getWidth() : 0;
    const int stripHeight = strip.isValid() ? strip.getHeight() : 0;

    // The frames are square and drawn one pixel up and left of the area's centre; the side is twice
    // the truncated radius, which keeps the knob on whole pixels at the editor's sizes.
    const float halfWidth = (float) width * 0.5f;
    const float halfHeight = (float) height * 0.5f;
    const float radius = juce::jmin (halfHeight, halfWidth) - 0.5f;
    const int destinationX = (int) (((float) x - 1.0f + halfWidth) - radius);
    const int destinationY = (int) (((float) y - 1.0f + halfHeight) - radius);
    const int side = 2 * (int) radius;

    // An undecodable strip has no frames: guard the division, draw nothing.
    const int numFrames = stripWidth > 0 ? stripHeight / stripWidth : 0;
    if (numFrames <= 0)
        return;

    // A true ceiling: the slightest turn away from the minimum already shows the next frame.
    const auto frame = juce::jlimit (0, numFrames - 1, (int) std::ceil ((double) (numFrames - 1) * (double) sliderPosProportional));
    g.drawImage (strip, destinationX, destinationY, side, side, 0, frame * stripWidth, stripWidth, stripWidth);
}

juce::Font QuenLookAndFeel::getSliderPopupFont (juce::Slider&)
{
    interTypeface = makeInterTypeface();
    return juce::Font (juce::FontOptions (interTypeface));
}
