/*
 * Renders a DigiDisplay into 48 x 16 snapshots and checks its pixels. These cover the grey edge
 * columns, the black box and white sheen when the text is empty, cyan text centred in the full
 * area, and long text kept on one line. render builds a fresh display for each call, sets its text
 * and snapshots it at scale 1. isTextColour and textBounds reduce a snapshot to the bounding box
 * of its cyan pixels, which the text tests measure.
 */
#include <gtest/gtest.h>

#include "editor/DigiDisplay.h"
#include "helpers/ImageChecks.h"

namespace
{
juce::Image render (const juce::String& text, int width = 48, int height = 16)
{
    DigiDisplay display;
    display.setBounds (0, 0, width, height);
    display.text = text;
    return display.createComponentSnapshot (display.getLocalBounds(), true, 1.0f);
}

bool isTextColour (juce::Colour c)
{
    // Text pixels need green and blue at least 60 above red; the grey edges, whose channels are
    // equal, never pass.
    return c.getGreen() > c.getRed() + 60 && c.getBlue() > c.getRed() + 60;
}

juce::Rectangle<int> textBounds (const juce::Image& image)
{
    juce::Rectangle<int> bounds;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (isTextColour (image.getPixelAt (x, y)))
                bounds = bounds.isEmpty() ? juce::Rectangle<int> (x, y, 1, 1) : bounds.getUnion ({ x, y, 1, 1 });
    return bounds;
}
} // namespace

TEST (DigiDisplay, EdgesAreOnePixelColumnsOfTwoGreys)
{
    const auto image = render ("-23.4");
    for (int y = 0; y < 16; ++y)
    {
        EXPECT_EQ (image.getPixelAt (0, y).getARGB(), 0xff333333u) << "row " << y;
        EXPECT_EQ (image.getPixelAt (47, y).getARGB(), 0xff4c4c4cu) << "row " << y;
        // The left edge is 0x333333 and the right 0x4c4c4c; column 1 must differ, so the edge is
        // exactly one pixel wide.
        EXPECT_NE (image.getPixelAt (1, y).getARGB(), 0xff333333u) << "one pixel wide, row " << y;
    }
}

TEST (DigiDisplay, EmptyTextLeavesABlackBoxWithSheenInAHeightSizedSquare)
{
    const auto image = render ({});
    EXPECT_EQ (imageChecks::countPixels (image, { 0, 0, 48, 16 }, isTextColour), 0);

    // White from about 30 % at (0, 0) to nothing at (8, 8), seen through the square (2, 1, 14, 14):
    // at a pixel centre (x, y) the gradient has run (x + y) / 16 of its way.
    for (const auto& p : { juce::Point<int> (2, 1), juce::Point<int> (5, 4), juce::Point<int> (3, 6), juce::Point<int> (6, 7) })
    {
        const auto pixel = image.getPixelAt (p.x, p.y);
        // For example, at (5, 4) the gradient has run (5.5 + 4.5) / 16 = 0.625, so red should be
        // near 0x4c * 0.375 ≈ 28.
        const float travelled = ((float) p.x + 0.5f + (float) p.y + 0.5f) / 16.0f;
        EXPECT_NEAR (pixel.getRed(), 0x4c * (1.0f - travelled), 3.0f) << p.toString();
        EXPECT_EQ (pixel.getRed(), pixel.getBlue()) << p.toString();
    }
    // Row 0 lies above the square, so even where the gradient is brightest the pixel stays black.
    EXPECT_EQ (image.getPixelAt (1, 0).getARGB(), 0xff000000u) << "outside the square";
    EXPECT_EQ (image.getPixelAt (2, 0).getARGB(), 0xff000000u);

    // Past the gradient's end everything is plain black, inside the square or not.
    for (const auto& p : { juce::Point<int> (9, 9), juce::Point<int> (15, 14), juce::Point<int> (16, 1), juce::Point<int> (30, 8), juce::Point<int> (46, 15) })
        EXPECT_EQ (image.getPixelAt (p.x, p.y).getARGB(), 0xff000000u) << p.toString();
}

TEST (DigiDisplay, TextIsCyanAndCentredInTheFullArea)
{
    for (const auto* text : { "-23.4", "-200.0", "N/A" })
    {
        SCOPED_TRACE (text);
        const auto image = render (text);
        const auto bounds = textBounds (image);
        ASSERT_FALSE (bounds.isEmpty());
        // The centre of the 48 x 16 box is (24, 8).
        EXPECT_NEAR (bounds.toFloat().getCentreX(), 24.0f, 1.5f);
        EXPECT_NEAR (bounds.toFloat().getCentreY(), 8.0f, 2.0f);
        EXPECT_GE (bounds.getHeight(), 8) << "drawn at height 15";

        // The brightest text pixel: cyan 33ffff at about 90 % over black (the sheen adds a little).
        juce::Colour brightest;
        for (int y = 0; y < 16; ++y)
            for (int x = 16; x < 46; ++x)
                if (image.getPixelAt (x, y).getGreen() > brightest.getGreen())
                    brightest = image.getPixelAt (x, y);
        // 0xff at about 90 % is 0xe6, and red 0x33 at 90 % is about 0x2e.
        EXPECT_NEAR (brightest.getGreen(), 0xe6, 6);
        EXPECT_NEAR (brightest.getBlue(), 0xe6, 6);
        EXPECT_NEAR (brightest.getRed(), 0x2e, 8);
    }
}

TEST (DigiDisplay, LongTextIsSquashedOntoOneLine)
{
    const auto image = render ("-123456789.0123456");
    const auto bounds = textBounds (image);
    // The squashed text must span from x ≤ 4 to x ≥ 44 of the 48-pixel box, and no more than 14
    // rows, so it stays on one line.
    EXPECT_LE (bounds.getX(), 4);
    EXPECT_GE (bounds.getRight(), 44);
    EXPECT_LE (bounds.getHeight(), 14) << "a single line";
}
