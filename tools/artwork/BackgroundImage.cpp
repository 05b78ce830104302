/*
 * Draws the window's background artwork onto one transparent image at twice the window's size.
 * Each piece of lettering becomes a Path at the origin through textOutline, is sized with
 * withHeight or fitted, and is moved into place with placed. Knob shadows and blurred halos are
 * separate full-size images composited before the shapes they belong to. drawBackgroundImage runs
 * the four drawing steps in a fixed order on one Graphics.
 */
#include "Artwork.h"

#include "lookandfeel/EmbeddedResources.h"

#include <vector>

namespace artwork
{
namespace
{
// Everything is laid out in window units (the editor is 600 x 158) and drawn at twice that.
constexpr float scale = 2.0f;
constexpr int imageWidth = 1200;
constexpr int imageHeight = 316;

juce::Rectangle<float> windowArea (float left, float right, float top, float bottom)
{
    // Takes edges in window units and returns image pixels: windowArea (12, 464, 12, 46) gives x
    // 24 to 928 and y 24 to 92.
    return juce::Rectangle<float>::leftTopRightBottom (left, top, right, bottom) * scale;
}

juce::Typeface::Ptr interBold()
{
    // The embedded font is loaded once, on the first call, and shared by every later call.
    static const auto typeface = juce::Typeface::createSystemTypefaceFor (resources::InterBoldTypeface.data, (size_t) resources::InterBoldTypeface.size);
    return typeface;
}

/** The outline of one line of text, with letter spacing in ems and an optional horizontal stretch,
    with its bounds moved to the origin. */
juce::Path textOutline (const juce::String& text, float trackingEms = 0.0f, float stretch = 1.0f)
{
    // The height of 100 only sets the working resolution, because callers rescale the outline. The
    // kerning factor adds the tracking between letters.
    const juce::Font font (juce::FontOptions (interBold()).withHeight (100.0f).withKerningFactor (trackingEms));
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText (font, text, 0.0f, 0.0f);
    juce::Path path;
    glyphs.createPath (path);
    path.applyTransform (juce::AffineTransform::scale (stretch, 1.0f));
    const auto bounds = path.getBounds();
    // withHeight, placed and fitted all assume that the outline's bounds start at the origin.
    path.applyTransform (juce::AffineTransform::translation (-bounds.getX(), -bounds.getY()));
    return path;
}

/** Scales an outline at the origin uniformly to the given height. */
juce::Path withHeight (juce::Path path, float height)
{
    // For all-capital text the bounds' height is the cap height, so passing 22 makes the capitals
    // 22 image pixels tall.
    path.applyTransform (juce::AffineTransform::scale (height / path.getBounds().getHeight()));
    return path;
}

/** Places an outline at the origin inside `area` without changing its size. */
juce::Path placed (juce::Path path, juce::Rectangle<float> area, juce::Justification justification)
{
    const auto bounds = path.getBounds();
    const auto target = justification.appliedToRectangle (bounds, area);
    path.applyTransform (juce::AffineTransform::translation (target.getX() - bounds.getX(), target.getY() - bounds.getY()));
    return path;
}

/** Scales an outline uniformly to fit `area` and places it there. */
juce::Path fitted (juce::Path path, juce::Rectangle<float> area, juce::Justification justification)
{
    const auto bounds = path.getBounds();
    // Taking the smaller ratio keeps the aspect ratio: the outline fills area in one direction and
    // is justified in the other.
    const float factor = juce::jmin (area.getWidth() / bounds.getWidth(), area.getHeight() / bounds.getHeight());
    path.applyTransform (juce::AffineTransform::scale (factor));
    return placed (path, area, justification);
}

/** A soft shadow of a shape: its coverage blurred with a Gaussian of the given width (image pixels),
    as a black image of the artwork's size to be drawn under the shape. */
juce::Image softShadow (const juce::Path& shape, float sigma, float opacity)
{
    // The Graphics lives in its own scope, so the fill is finished before the mask's pixels are
    // read.
    juce::Image mask (juce::Image::SingleChannel, imageWidth, imageHeight, true);
    {
        juce::Graphics g (mask);
        g.setColour (juce::Colours::white);
        g.fillPath (shape);
    }

    // Reaches 3.5 sigma on each side: sigma 3 gives radius 11 and 23 taps.
    const int radius = (int) std::ceil (sigma * 3.5f);
    std::vector<float> kernel ((size_t) (2 * radius + 1));
    float kernelSum = 0.0f;
    for (int i = -radius; i <= radius; ++i)
        kernelSum += kernel[(size_t) (i + radius)] = std::exp (-0.5f * (float) (i * i) / (sigma * sigma));
    // Normalising to a sum of 1 keeps fully covered regions, away from the border, at full
    // coverage.
    for (auto& k : kernel)
        k /= kernelSum;

    std::vector<float> coverage ((size_t) (imageWidth * imageHeight)), blurred (coverage.size());
    {
        const juce::Image::BitmapData source (mask, juce::Image::BitmapData::readOnly);
        for (int y = 0; y < imageHeight; ++y)
            for (int x = 0; x < imageWidth; ++x)
                coverage[(size_t) (y * imageWidth + x)] = (float) *source.getPixelPointer (x, y) / 255.0f;
    }

    // Samples outside the image count as zero coverage, so shadows fade near the border.
    auto blurPass = [&] (const std::vector<float>& in, std::vector<float>& out, int stepX, int stepY) {
        for (int y = 0; y < imageHeight; ++y)
            for (int x = 0; x < imageWidth; ++x)
            {
                float sum = 0.0f;
                for (int i = -radius; i <= radius; ++i)
                {
                    const int sx = x + i * stepX, sy = y + i * stepY;
                    if (sx >= 0 && sx < imageWidth && sy >= 0 && sy < imageHeight)
                        sum += kernel[(size_t) (i + radius)] * in[(size_t) (sy * imageWidth + sx)];
                }
                out[(size_t) (y * imageWidth + x)] = sum;
            }
    };
    blurPass (coverage, blurred, 1, 0);
    // A horizontal pass followed by a vertical pass gives the two-dimensional blur. The second
    // pass writes back into coverage, which is no longer needed.
    blurPass (blurred, coverage, 0, 1);

    juce::Image shadow (juce::Image::ARGB, imageWidth, imageHeight, true);
    juce::Image::BitmapData pixels (shadow, juce::Image::BitmapData::writeOnly);
    for (int y = 0; y < imageHeight; ++y)
        for (int x = 0; x < imageWidth; ++x)
        {
            // Alpha is coverage times opacity, clamped to 0..255. Black with zero colour channels
            // reads the same whether premultiplied or not.
            const auto alpha = (uint8_t) juce::jlimit (0, 255, (int) std::lround (coverage[(size_t) (y * imageWidth + x)] * opacity * 255.0f));
            reinterpret_cast<juce::PixelARGB*> (pixels.getPixelPointer (x, y))->setARGB (alpha, 0, 0, 0);
        }
    return shadow;
}

/** A soft oval shadow under a knob: darkest in the middle, gone at the oval's edge. */
juce::Image ovalShadow (juce::Point<float> centre, float radiusX, float radiusY, float peakOpacity)
{
    juce::Image shadow (juce::Image::ARGB, imageWidth, imageHeight, true);
    juce::Image::BitmapData pixels (shadow, juce::Image::BitmapData::writeOnly);
    for (int y = 0; y < imageHeight; ++y)
        for (int x = 0; x < imageWidth; ++x)
        {
            // Distances are measured from pixel centres in units of each radius, so the oval's
            // edge is at distance 1 and pixels beyond it stay transparent.
            const float dx = ((float) x + 0.5f - centre.x) / radiusX, dy = ((float) y + 0.5f - centre.y) / radiusY;
            const float distance = std::sqrt (dx * dx + dy * dy);
            if (distance >= 1.0f)
                continue;
            // The 1 - d^6 factor brings the Gaussian to zero at the edge. At d = 0.5, fade is
            // about 0.568, so a peak of 0.55 gives alpha 80.
            const float fade = std::exp (-2.2f * distance * distance) * (1.0f - std::pow (distance, 6.0f));
            const auto alpha = (uint8_t) juce::jlimit (0, 255, (int) std::lround (peakOpacity * fade * 255.0f));
            reinterpret_cast<juce::PixelARGB*> (pixels.getPixelPointer (x, y))->setARGB (alpha, 0, 0, 0);
        }
    return shadow;
}

void drawTitle (juce::Graphics& g)
{
    // Wide, spaced capitals drawn as outlines: the animated grid shows through the letters.
    constexpr float strokeWidth = 5.0f;
    // Reducing by half the stroke width keeps the stroke, which straddles the outline, inside the
    // title area.
    const auto area = windowArea (12.0f, 464.0f, 12.0f, 46.0f).reduced (strokeWidth * 0.5f);
    const auto title = fitted (textOutline ("ORVANE", 0.5f, 1.56f), area, juce::Justification::centredLeft);

    juce::Path contour;
    juce::PathStrokeType (strokeWidth, juce::PathStrokeType::mitered).createStrokedPath (contour, title);
    // The shadow follows the stroked contour, not the filled letters, and is offset 3 pixels down.
    g.drawImageAt (softShadow (contour, 3.0f, 0.6f), 0, 3);

    g.setColour (juce::Colours::black.withAlpha (0.10f));
    g.fillPath (title);
    g.setColour (juce::Colours::white);
    g.strokePath (title, juce::PathStrokeType (strokeWidth, juce::PathStrokeType::mitered));
}

void drawKnobShadows (juce::Graphics& g)
{
    // In image pixels, the two centres are (98, 248) and (354, 248), and the radii are 64 by 70.
    for (const float centreX : { 49.0f, 177.0f })
        g.drawImageAt (ovalShadow ({ centreX * scale, 124.0f * scale }, 32.0f * scale, 35.0f * scale, 0.55f), 0, 0);
}

void drawLabels (juce::Graphics& g)
{
    constexpr float capHeight = 22.0f;
    constexpr float tracking = 0.06f;
    constexpr float lineGap = 12.0f;

    juce::Path labels;
    labels.addPath (placed (withHeight (textOutline ("LEVEL", tracking), capHeight), windowArea (80.0f, 130.0f, 108.0f, 122.0f), juce::Justification::centredLeft));

    // The box is 128 pixels wide and 22 + 22 + 12 = 56 pixels tall, centred in the given area.
    // With TIME at its top and FACTOR at its bottom, the two lines are exactly 12 pixels apart.
    const auto timeFactorArea = windowArea (220.0f, 284.0f, 98.0f, 132.0f)
                                    .withSizeKeepingCentre (64.0f * scale, capHeight * 2.0f + lineGap);
    labels.addPath (placed (withHeight (textOutline ("TIME", tracking), capHeight), timeFactorArea, juce::Justification::topLeft));
    labels.addPath (placed (withHeight (textOutline ("FACTOR", tracking), capHeight), timeFactorArea, juce::Justification::bottomLeft));
    labels.addPath (fitted (textOutline ("LUFS in/out", 0.04f), windowArea (504.0f, 576.0f, 30.0f, 44.0f), juce::Justification::centred));

    // The grid behind can be bright: a soft dark halo keeps the small white lettering readable.
    g.drawImageAt (softShadow (labels, 2.5f, 0.7f), 1, 2);
    g.setColour (juce::Colours::white);
    g.fillPath (labels);

    g.setColour (juce::Colours::white.withAlpha (0.5f));
    // The version is drawn after the halo, so it casts no shadow.
    g.fillPath (fitted (textOutline ("v1.0.6", 0.04f), windowArea (554.0f, 588.0f, 90.0f, 100.0f), juce::Justification::centredRight));
}

void drawMakerLine (juce::Graphics& g)
{
    // The maker's name over what it makes, right-aligned, sharing one size and spacing.
    const auto area = windowArea (434.0f, 590.0f, 104.0f, 148.0f);
    constexpr float lineGap = 8.0f;
    // The area is 88 pixels tall, so each line's capitals are (88 - 8) / 2 = 40 pixels and the two
    // lines sit 8 pixels apart.
    const float capHeight = (area.getHeight() - lineGap) * 0.5f;
    constexpr float tracking = 0.165f;

    const auto upper = withHeight (textOutline ("KESTOVA", tracking), capHeight);
    const auto lower = withHeight (textOutline ("AUDIO", tracking), capHeight);

    juce::Path lettering;
    lettering.addPath (placed (upper, area, juce::Justification::topRight));
    lettering.addPath (placed (lower, area, juce::Justification::bottomRight));

    g.drawImageAt (softShadow (lettering, 4.5f, 0.85f), 3, 4);
    g.setColour (juce::Colours::white);
    g.fillPath (lettering);
}
} // namespace

juce::Image drawBackgroundImage()
{
    juce::Image image (juce::Image::ARGB, imageWidth, imageHeight, true);
    juce::Graphics g (image);
    // Order matters: the knob shadows go down first, and each later step composites its own shadow
    // and then its lettering over what came before.
    drawKnobShadows (g);
    drawTitle (g);
    drawLabels (g);
    drawMakerLine (g);
    return image;
}
} // namespace artwork
