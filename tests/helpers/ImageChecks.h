#pragma once

#include <juce_graphics/juce_graphics.h>

#include <functional>

/** Small pixel-level helpers for tests that render into images. Message thread. */
namespace imageChecks
{
/** A transparent ARGB image of the given size. */
inline juce::Image blank (int width, int height)
{
    return juce::Image (juce::Image::ARGB, width, height, true);
}

/** Number of pixels whose ARGB values differ between two images of the same size (all of them
    when the sizes differ). */
inline int countDifferences (const juce::Image& a, const juce::Image& b)
{
    if (a.getBounds() != b.getBounds())
        return a.getWidth() * a.getHeight() + 1;

    int differences = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            differences += a.getPixelAt (x, y).getARGB() != b.getPixelAt (x, y).getARGB() ? 1 : 0;
    return differences;
}

/** Number of pixels in `area` for which `predicate` holds. */
inline int countPixels (const juce::Image& image, juce::Rectangle<int> area, const std::function<bool (juce::Colour)>& predicate)
{
    int count = 0;
    area = area.getIntersection (image.getBounds());
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            count += predicate (image.getPixelAt (x, y)) ? 1 : 0;
    return count;
}

/** The ARGB value of a pixel, for readable failure messages (0xAARRGGBB). */
inline juce::String hexAt (const juce::Image& image, int x, int y)
{
    return image.getPixelAt (x, y).toString();
}
} // namespace imageChecks
