#pragma once

#include <juce_graphics/juce_graphics.h>

/** The plug-in's three pictures, drawn in code so that they can be rebuilt and reviewed like code.
    Each function returns the same pixels on every call. Any thread. */
namespace artwork
{
/** The window's artwork at twice the window's 600 x 158 size (1200 x 316, ARGB), transparent but
    for the title, the labels, the knob shadows, the version and the maker line. */
juce::Image drawBackgroundImage();

/** 128 frames of the knob, 128 x 128 each, stacked top to bottom (128 x 16384, ARGB); the pointer
    turns clockwise from 139 degrees left of the top (frame 0) to 129 degrees right (frame 127). */
juce::Image drawKnobFilmStrip();

/** The faint pastel grain stretched over the window (341 x 341, ARGB). */
juce::Image drawGradientTexture();
} // namespace artwork
