// The committed artwork and fonts against what the window expects of them: sizes, the
// transparent areas, where the artwork's elements sit, the knob's travel and the texture's tones.

#include <gtest/gtest.h>

#include "helpers/ImageChecks.h"
#include "lookandfeel/EmbeddedResources.h"

#include <cmath>

namespace
{
// Lets JUCE pick the format from the embedded bytes. A resource that fails to decode gives an
// invalid image, which the size test catches with isValid before it reads any dimension.
juce::Image decode (const resources::EmbeddedResource& resource)
{
    return juce::ImageFileFormat::loadFrom (resource.data, (size_t) resource.size);
}

/** A window-unit rectangle (the artwork is drawn at twice the window's size) in image pixels. */
juce::Rectangle<int> imageArea (int left, int right, int top, int bottom)
{
    // The * 2 scales position and size alike: imageArea (12, 464, 12, 46) becomes x 24, y 24, 904
    // wide and 68 high in image pixels.
    return juce::Rectangle<int>::leftTopRightBottom (left, top, right, bottom) * 2;
}

bool isOpaqueWhite (juce::Colour c)
{
    // Counts only fully opaque pixels with every channel above 245, so the semi-transparent
    // version text and antialiased edges are not counted as lettering.
    return c.getAlpha() == 255 && c.getRed() > 245 && c.getGreen() > 245 && c.getBlue() > 245;
}

/** The pointer's direction in one film-strip frame, in degrees clockwise from the top: the
    darkness-weighted mean direction around the white rim, where the notch cuts through it. */
double pointerAngleDegrees (const juce::Image& strip, int frame)
{
    // Sums a darkness-weighted unit vector over 720 directions, one every half degree, at five
    // radii from 37.5 to 39.5 pixels around the frame's centre (63.5, 51.5). The frame's rows
    // start at frame * 128.
    double sumX = 0.0, sumY = 0.0;
    for (int tenths = -1800; tenths < 1800; tenths += 5)
    {
        const double radians = juce::degreesToRadians (tenths / 10.0);
        for (double radius = 37.5; radius <= 39.5; radius += 0.5)
        {
            const auto x = (int) std::floor (63.5 + radius * std::sin (radians));
            const auto y = (int) std::floor (51.5 - radius * std::cos (radians));
            // Pixels brighter than 0.7 add nothing, so only the darker notch pulls the sum towards
            // the pointer.
            const double darkness = juce::jmax (0.0, 0.7 - (double) strip.getPixelAt (x, frame * 128 + y).getBrightness());
            sumX += darkness * std::sin (radians);
            sumY += darkness * std::cos (radians);
        }
    }
    // sin goes into x and cos into y, and y was subtracted above because image rows grow
    // downwards. So atan2 gives 0 at the top and positive angles clockwise, in the range -180 to
    // 180.
    return juce::radiansToDegrees (std::atan2 (sumX, sumY));
}
} // namespace

TEST (EmbeddedResources, ImagesDecodeAtTheirPixelSizes)
{
    const struct
    {
        const resources::EmbeddedResource& resource;
        int width, height;
    } cases[] = { { resources::BackgroundImage, 1200, 316 }, { resources::GradientTexture, 341, 341 }, { resources::KnobFilmStrip, 128, 16384 } };

    for (const auto& c : cases)
    {
        const auto image = decode (c.resource);
        ASSERT_TRUE (image.isValid());
        EXPECT_EQ (image.getWidth(), c.width);
        EXPECT_EQ (image.getHeight(), c.height);
        EXPECT_TRUE (image.hasAlphaChannel());
    }
    // A 16384-pixel strip of 128-pixel square frames holds 128 frames, the count the knob test
    // below loops over.
    EXPECT_EQ (16384 / 128, 128) << "frame count of the knob strip";
}

TEST (EmbeddedResources, FontsAreTheBoldFacesTheWindowUses)
{
    const struct
    {
        const resources::EmbeddedResource& resource;
        const char* family;
    } cases[] = { { resources::InterBoldTypeface, "Inter" }, { resources::MonoBoldTypeface, "Noto Sans Mono" } };

    for (const auto& c : cases)
    {
        // Loads the face from the embedded bytes rather than from installed fonts, so the family
        // and style come from the file itself.
        const auto typeface = juce::Typeface::createSystemTypefaceFor (c.resource.data, (size_t) c.resource.size);
        ASSERT_NE (typeface, nullptr) << c.family;
        EXPECT_EQ (typeface->getName(), c.family);
        EXPECT_EQ (typeface->getStyle(), "Bold");
    }

    // Readout digits must not jitter sideways as the values change.
    const juce::Font mono (juce::FontOptions (juce::Typeface::createSystemTypefaceFor (resources::MonoBoldTypeface.data, (size_t) resources::MonoBoldTypeface.size)).withHeight (15.0f));
    // Each character's width at height 15 must equal the digit zero's, which is what a fixed-width
    // readout needs for every glyph it shows.
    for (const auto* text : { "1", "8", "-", ".", "N", "A" })
        EXPECT_FLOAT_EQ (juce::GlyphArrangement::getStringWidth (mono, text), juce::GlyphArrangement::getStringWidth (mono, "0")) << text;
}

TEST (EmbeddedResources, ArtworkIsMostlyTransparentWithItsElementsInPlace)
{
    const auto art = decode (resources::BackgroundImage);
    const auto transparent = imageChecks::countPixels (art, art.getBounds(), [] (juce::Colour c) { return c.getAlpha() == 0; });
    // About 71 % of the 379 200 pixels, give or take 2 %, must be fully transparent.
    EXPECT_NEAR ((double) transparent / (1200.0 * 316.0), 0.71, 0.02);

    // Opaque white lettering inside each element's area, and none beyond it.
    const struct
    {
        const char* element;
        juce::Rectangle<int> area;
    } lettering[] = {
        { "title", imageArea (12, 464, 12, 46) },       { "LUFS in/out", imageArea (504, 576, 30, 44) },
        { "LEVEL", imageArea (80, 130, 108, 122) },     { "TIME FACTOR", imageArea (220, 284, 98, 132) },
        { "maker line", imageArea (434, 590, 104, 148) },
    };
    // The listed areas must stay disjoint: the total below compares one whole-image count with the
    // sum of these per-area counts, and an overlap would count pixels twice.
    int inside = 0;
    for (const auto& e : lettering)
    {
        const auto count = imageChecks::countPixels (art, e.area, isOpaqueWhite);
        EXPECT_GT (count, 200) << e.element;
        inside += count;
    }
    EXPECT_EQ (imageChecks::countPixels (art, art.getBounds(), isOpaqueWhite), inside) << "opaque white outside the listed areas";

    // The title's letters are outlines: inside the O's stroke the backdrop shows through.
    const auto titleBodies = imageChecks::countPixels (art, imageArea (12, 464, 12, 46), [] (juce::Colour c) { return c.getAlpha() > 15 && c.getAlpha() < 40 && c.getBrightness() < 0.1f; });
    EXPECT_GT (titleBodies, 2000) << "dark, about 10 % opaque letter bodies";

    // The version is semi-transparent white, right-aligned at 588.
    const auto version = imageArea (554, 588, 90, 100);
    EXPECT_GT (imageChecks::countPixels (art, version, [] (juce::Colour c) { return c.getAlpha() > 100 && c.getAlpha() < 160 && c.getRed() > 200; }), 30);
    // The trimmed rectangle keeps the area's rightmost 6 pixels, which is 3 window units, so some
    // bright text must reach the right edge at 588.
    EXPECT_EQ (imageChecks::countPixels (art, version.withTrimmedLeft (version.getWidth() - 6), [] (juce::Colour c) { return c.getRed() > 200 && c.getAlpha() > 100; }) > 0, true);

    // Two dark oval shadows, darkest (about 55 %) near their centres, under the knobs.
    for (const int centreX : { 49, 177 })
    {
        const auto centre = art.getPixelAt (centreX * 2, 124 * 2);
        EXPECT_NEAR (centre.getFloatAlpha(), 0.55f, 0.04f) << centreX;
        EXPECT_LT (centre.getBrightness(), 0.05f) << centreX;
        // Fully transparent 33 units left of centre but partly opaque at 20, which puts the oval's
        // left edge between the two.
        EXPECT_EQ (art.getPixelAt ((centreX - 33) * 2, 124 * 2).getAlpha(), 0) << "the oval ends about 32 units left of its centre";
        EXPECT_GT (art.getPixelAt ((centreX - 20) * 2, 124 * 2).getAlpha(), 0);
    }

    // The middle of the window is left for the backdrop.
    EXPECT_EQ (imageChecks::countPixels (art, imageArea (300, 420, 60, 150), [] (juce::Colour c) { return c.getAlpha() != 0; }), 0);
}

TEST (EmbeddedResources, KnobFramesKeepTheirMarginsAndTurnClockwise)
{
    const auto strip = decode (resources::KnobFilmStrip);
    ASSERT_EQ (strip.getHeight(), 128 * 128);

    auto isVisible = [] (juce::Colour c) { return c.getAlpha() != 0; };
    double previousAngle = -1000.0;
    for (int frame = 0; frame < 128; ++frame)
    {
        SCOPED_TRACE ("frame " + juce::String (frame));
        const int top = frame * 128;
        // Every frame must keep the same transparent margins: rows 0 to 7, rows 93 to 127, columns
        // 0 to 18 and columns 109 to 127. That confines drawn pixels to a 90 by 85 box.
        EXPECT_EQ (imageChecks::countPixels (strip, { 0, top, 128, 8 }, isVisible), 0);
        EXPECT_EQ (imageChecks::countPixels (strip, { 0, top + 93, 128, 35 }, isVisible), 0);
        EXPECT_EQ (imageChecks::countPixels (strip, { 0, top, 19, 128 }, isVisible), 0);
        EXPECT_EQ (imageChecks::countPixels (strip, { 109, top, 19, 128 }, isVisible), 0);

        // A disc about 82 pixels across centred at (63.5, 51.5).
        EXPECT_EQ (strip.getPixelAt (63, top + 51).getAlpha(), 255);
        // Points 40 pixels from the centre in the four directions must be mostly opaque, while
        // (32, 20), about 44 pixels away on the diagonal, must be transparent.
        for (const auto& p : { juce::Point<int> (23, 51), juce::Point<int> (103, 51), juce::Point<int> (63, 11), juce::Point<int> (63, 91) })
            EXPECT_GT (strip.getPixelAt (p.x, top + p.y).getAlpha(), 128) << p.toString();
        EXPECT_EQ (strip.getPixelAt (63 - 31, top + 51 - 31).getAlpha(), 0) << "round, not square";

        const auto angle = pointerAngleDegrees (strip, frame);
        if (frame > 0)
        {
            // The travel from about -139 to 129 degrees is 268 degrees over 127 steps, about 2.1 a
            // frame. It passes the top rather than the bottom, so atan2 never wraps between frames
            // and plain differences work.
            EXPECT_GT (angle - previousAngle, 1.0) << "turns clockwise by about 2.1 degrees a frame";
            EXPECT_LT (angle - previousAngle, 3.2);
        }
        previousAngle = angle;
    }

    EXPECT_NEAR (pointerAngleDegrees (strip, 0), -139.0, 2.0);
    EXPECT_NEAR (pointerAngleDegrees (strip, 127), 129.0, 2.0);
    EXPECT_NEAR (pointerAngleDegrees (strip, 63), 0.0, 8.0) << "at the top near the middle of the travel";
}

TEST (EmbeddedResources, TextureIsAFaintPastelWash)
{
    const auto texture = decode (resources::GradientTexture);
    const struct
    {
        const char* corner;
        int x, y;
        juce::uint32 rgb;
        int alpha;
    } corners[] = {
        { "top left", 0, 0, 0xfff8f0, 150 },  { "top right", 340, 0, 0xffffdb, 56 },
        { "bottom left", 0, 340, 0xffd4fa, 56 }, { "bottom right", 340, 340, 0xcc99ff, 5 },
    };

    for (const auto& c : corners)
    {
        SCOPED_TRACE (c.corner);
        // The grain varies single pixels: compare the average of a small patch.
        float red = 0, green = 0, blue = 0, alpha = 0;
        // At a corner the 5 by 5 patch is cut back to the image. Around (0, 0) only the 3 by 3
        // pixels from 0 to 2 remain, so n below is 9.
        const auto patch = juce::Rectangle<int> (c.x - 2, c.y - 2, 5, 5).getIntersection (texture.getBounds());
        for (int y = patch.getY(); y < patch.getBottom(); ++y)
            for (int x = patch.getX(); x < patch.getRight(); ++x)
            {
                const auto p = texture.getPixelAt (x, y);
                red += p.getRed(), green += p.getGreen(), blue += p.getBlue(), alpha += p.getAlpha();
            }
        const auto n = (float) (patch.getWidth() * patch.getHeight());
        // The expected colour's top byte is red, its middle byte green and its low byte blue. Each
        // averaged channel may be off by 14.
        EXPECT_NEAR (red / n, (float) ((c.rgb >> 16) & 0xff), 14.0f);
        EXPECT_NEAR (green / n, (float) ((c.rgb >> 8) & 0xff), 14.0f);
        EXPECT_NEAR (blue / n, (float) (c.rgb & 0xff), 14.0f);
        // The alpha tolerance grows with the expected value: 150 allows 25.5, while 5 allows 3.75.
        EXPECT_NEAR (alpha / n, (float) c.alpha, (float) c.alpha * 0.15f + 3.0f);
    }

    const auto plateau = imageChecks::countPixels (texture, texture.getBounds(), [] (juce::Colour c) { return c.getAlpha() >= 48 && c.getAlpha() <= 64; });
    // More than 80 % of the 116 281 pixels must fall in that alpha band.
    EXPECT_GT ((double) plateau / (341.0 * 341.0), 0.8) << "most pixels between alpha 48 and 64";
}
