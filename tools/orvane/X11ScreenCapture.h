#pragma once

#include <cstdint>
#include <vector>

/** Reads back what the X server shows, to check that an embedded plug-in window really painted:
    its pixels live in the plug-in's own X window, out of reach of the host's component painting. */
namespace x11ScreenCapture
{
/** The opaque 0xffRRGGBB pixels of a rectangle of the default screen, row by row; empty when there
    is no X display or the rectangle is not on the screen. Message thread. */
std::vector<uint32_t> capture (int x, int y, int width, int height);
} // namespace x11ScreenCapture
