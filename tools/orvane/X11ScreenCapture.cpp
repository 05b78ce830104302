/*
 * Reads a rectangle of the root window through a separate display connection and converts each
 * pixel, whatever the visual's channel masks, into opaque 0xffRRGGBB. Off X11 it returns nothing.
 */
#include "X11ScreenCapture.h"

// Only Xlib here: its macros (None, Bool, Status...) must not meet JUCE's names.
#if defined(__linux__) || defined(__FreeBSD__)
 #include <X11/Xlib.h>
 #include <X11/Xutil.h>

namespace x11ScreenCapture
{
namespace
{
/** The 8-bit value of one colour channel of a pixel, from the channel's mask. */
uint32_t channel (unsigned long pixel, unsigned long mask)
{
    // Finds the mask's lowest set bit and rescales the field to 0..255. A 0xff0000 mask passes
    // values through unchanged. With a 5-bit 0x1f mask, 31 becomes 255 and 16 becomes 131.
    if (mask == 0)
        return 0;
    int shift = 0;
    while (((mask >> shift) & 1) == 0)
        ++shift;
    const auto maximum = mask >> shift;
    return (uint32_t) (((pixel & mask) >> shift) * 255 / maximum);
}
} // namespace

std::vector<uint32_t> capture (int x, int y, int width, int height)
{
    if (width <= 0 || height <= 0)
        return {};

    // This connection belongs to this call alone, so JUCE's own connection and its state are
    // untouched. It is closed on every path below.
    Display* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return {};

    XSync (display, False);
    std::vector<uint32_t> pixels;
    const auto root = DefaultRootWindow (display);
    XWindowAttributes rootAttributes;
    XGetWindowAttributes (display, root, &rootAttributes);

    // XGetImage needs the rectangle to lie within the root window, so anything reaching past the
    // screen returns an empty result instead.
    if (x >= 0 && y >= 0 && x + width <= rootAttributes.width && y + height <= rootAttributes.height)
    {
        if (XImage* image = XGetImage (display, root, x, y, (unsigned) width, (unsigned) height, AllPlanes, ZPixmap))
        {
            pixels.reserve ((size_t) width * (size_t) height);
            for (int row = 0; row < height; ++row)
                for (int column = 0; column < width; ++column)
                {
                    const auto pixel = XGetPixel (image, column, row);
                    // Pixels are appended row by row, giving width · height entries with alpha
                    // forced to full.
                    pixels.push_back (0xff000000u | channel (pixel, image->red_mask) << 16 | channel (pixel, image->green_mask) << 8
                                      | channel (pixel, image->blue_mask));
                }
            XDestroyImage (image);
        }
    }

    XCloseDisplay (display);
    return pixels;
}
} // namespace x11ScreenCapture
#else
namespace x11ScreenCapture
{
std::vector<uint32_t> capture (int, int, int, int) { return {}; }
} // namespace x11ScreenCapture
#endif
