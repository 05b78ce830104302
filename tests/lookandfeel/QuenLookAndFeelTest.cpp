/*
 * Checks the look-and-feel's knob and slider bubble drawing against pictures made independently.
 * drawKnob renders one drawRotarySlider call, with a fresh look-and-feel and slider, onto a
 * transparent canvas. drawFrameInto draws a chosen film-strip frame into a given rectangle with
 * plain Graphics::drawImage. A zero pixel-difference count between the two therefore pins both the
 * frame picked and the square it lands in. Further tests check the bubble's shape and fill, the
 * popup font, and that three colour IDs keep LookAndFeel_V4's values.
 */
#include <gtest/gtest.h>

#include "helpers/ImageChecks.h"
#include "lookandfeel/EmbeddedResources.h"
#include "lookandfeel/QuenLookAndFeel.h"

namespace
{
// Each frame of the strip is a 128-pixel square, stacked vertically, so frame f starts at row f *
// 128.
constexpr int frameSide = 128;

juce::Image decodedFilmStrip()
{
    return juce::ImageFileFormat::loadFrom (resources::KnobFilmStrip.data, (size_t) resources::KnobFilmStrip.size);
}

/** What the look-and-feel draws for a knob area and position, on a transparent canvas. */
juce::Image drawKnob (juce::Rectangle<int> area, float position, juce::Point<int> canvasSize = { 160, 160 })
{
    QuenLookAndFeel lookAndFeel;
    juce::Slider slider;
    auto canvas = imageChecks::blank (canvasSize.x, canvasSize.y);
    juce::Graphics g (canvas);
    // Passes the same rotary angles, 0 and 6, for every case, so only the area and position vary
    // between drawings.
    lookAndFeel.drawRotarySlider (g, area.getX(), area.getY(), area.getWidth(), area.getHeight(), position, 0.0f, 6.0f, slider);
    return canvas;
}

/** An independent picture of one frame scaled into a rectangle. */
juce::Image drawFrameInto (juce::Rectangle<int> destination, int frame, juce::Point<int> canvasSize = { 160, 160 })
{
    auto canvas = imageChecks::blank (canvasSize.x, canvasSize.y);
    juce::Graphics g (canvas);
    g.drawImage (decodedFilmStrip(), destination.getX(), destination.getY(), destination.getWidth(), destination.getHeight(),
                 0, frame * frameSide, frameSide, frameSide);
    return canvas;
}

// Supplies BubbleComponent's two pure virtual members so that drawBubble can be given a real
// bubble. It reports a 10 by 10 content size and paints nothing.
struct MinimalBubble final : public juce::BubbleComponent
{
    void getContentSize (int& w, int& h) override { w = h = 10; }
    void paintContent (juce::Graphics&, int, int) override {}
};
} // namespace

TEST (QuenLookAndFeel, PicksTheFilmStripFrameByTrueCeiling)
{
    const auto strip = decodedFilmStrip();
    ASSERT_EQ (strip.getHeight() / strip.getWidth(), 128);

    // The cases fit frame = ceil (position × 127). For example, 0.001 × 127 = 0.127 gives frame 1,
    // 0.25 gives 31.75 and so 32, 0.999 gives 126.873 and so 127, and 1.0 stays at the last frame.
    const struct
    {
        float position;
        int frame;
    } cases[] = { { 0.0f, 0 }, { 0.001f, 1 }, { 0.25f, 32 }, { 0.5f, 64 }, { 0.75f, 96 }, { 0.999f, 127 }, { 1.0f, 127 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("position " + juce::String (c.position));
        // A 129 x 129 area gets a 128-pixel destination at (0, 0): the frame is copied 1:1, so the
        // drawn pixels equal exactly one frame of the strip.
        const auto drawn = drawKnob ({ 0, 0, 129, 129 }, c.position, { frameSide, frameSide });
        const auto expected = strip.getClippedImage ({ 0, c.frame * frameSide, frameSide, frameSide });
        EXPECT_EQ (imageChecks::countDifferences (drawn, expected.createCopy()), 0);
        if (c.frame > 0)
        {
            // The previous frame must differ, so a rounding that lands one frame low fails even
            // where neighbouring frames look alike.
            EXPECT_GT (imageChecks::countDifferences (drawn, strip.getClippedImage ({ 0, (c.frame - 1) * frameSide, frameSide, frameSide }).createCopy()), 0);
        }
    }
}

TEST (QuenLookAndFeel, DrawsTheFrameIntoTheSquareDerivedFromTheArea)
{
    // Each expected side is the largest even number below the area's shorter side: 96 gives 94, 97
    // gives 96, 80 gives 78 and 60 gives 58.
    const struct
    {
        juce::Rectangle<int> area, destination;
    } cases[] = {
        { { 0, 0, 96, 96 }, { 0, 0, 94, 94 } },   { { 0, 0, 128, 128 }, { 0, 0, 126, 126 } },
        { { 0, 0, 97, 97 }, { 0, 0, 96, 96 } },   { { 0, 0, 96, 80 }, { 7, 0, 78, 78 } },
        { { 10, 0, 96, 96 }, { 9, 0, 94, 94 } },  { { 20, 30, 60, 100 }, { 19, 49, 58, 58 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.area.toString());
        const auto drawn = drawKnob (c.area, 0.5f);
        EXPECT_EQ (imageChecks::countDifferences (drawn, drawFrameInto (c.destination, 64)), 0);
        // A copy shifted one pixel right must differ, so the position is checked to the pixel and
        // not only the size.
        EXPECT_GT (imageChecks::countDifferences (drawn, drawFrameInto (c.destination.translated (1, 0), 64)), 0);
    }
}

TEST (QuenLookAndFeel, DrawsNothingIntoAnAreaTooSmallForAKnob)
{
    // Both an empty area and a 1 by 1 area must leave the canvas identical to a blank one.
    for (const auto& area : { juce::Rectangle<int> (0, 0, 0, 0), juce::Rectangle<int> (5, 5, 1, 1) })
        EXPECT_EQ (imageChecks::countDifferences (drawKnob (area, 0.3f), imageChecks::blank (160, 160)), 0) << area.toString();
}

TEST (QuenLookAndFeel, BubbleIsAFlatGreyRoundedBodyWithoutArrow)
{
    QuenLookAndFeel lookAndFeel;
    MinimalBubble bubble;
    auto canvas = imageChecks::blank (120, 100);
    const juce::Rectangle<float> body (20.0f, 30.0f, 40.0f, 16.0f);
    {
        juce::Graphics g (canvas);
        // The tip point (110, 95) lies far outside the body, so any arrow drawn towards it would
        // leave pixels outside the body rectangle.
        lookAndFeel.drawBubble (g, bubble, { 110.0f, 95.0f }, body);
    }

    const auto outside = imageChecks::countPixels (canvas, canvas.getBounds(), [] (juce::Colour c) { return c.getAlpha() != 0; })
                         - imageChecks::countPixels (canvas, body.toNearestInt(), [] (juce::Colour c) { return c.getAlpha() != 0; });
    EXPECT_EQ (outside, 0) << "nothing drawn towards the tip or around the body";
    // Two pixels in from each edge, every pixel must be exactly the single opaque fill colour,
    // with no gradient or shading.
    EXPECT_EQ (imageChecks::countPixels (canvas, body.toNearestInt().reduced (2), [] (juce::Colour c) { return c.getARGB() != 0xff616161; }), 0);
    EXPECT_LT (canvas.getPixelAt (20, 30).getAlpha(), 255) << "corners are rounded";
    EXPECT_EQ (canvas.getPixelAt (40, 30).getARGB(), 0xff616161u) << "edges are not outlined";
}

TEST (QuenLookAndFeel, BubbleTextIsInterBoldAtHeight14)
{
    QuenLookAndFeel lookAndFeel;
    juce::Slider slider;
    const auto font = lookAndFeel.getSliderPopupFont (slider);
    ASSERT_NE (font.getTypefacePtr(), nullptr);
    EXPECT_EQ (font.getTypefacePtr()->getName(), "Inter");
    EXPECT_EQ (font.getTypefacePtr()->getStyle(), "Bold");
    EXPECT_FLOAT_EQ (font.getHeight(), 14.0f);
    EXPECT_EQ (lookAndFeel.getSliderPopupFont (slider).getTypefacePtr()->getName(), "Inter") << "the second call makes the same face again";
}

TEST (QuenLookAndFeel, KeepsTheDefaultColourScheme)
{
    QuenLookAndFeel quen;
    juce::LookAndFeel_V4 plain;
    // Each of the three colour IDs must resolve to LookAndFeel_V4's default value.
    for (const int id : { (int) juce::TooltipWindow::textColourId, (int) juce::Slider::rotarySliderFillColourId, (int) juce::TextButton::buttonColourId })
        EXPECT_EQ (quen.findColour (id), plain.findColour (id));
}
