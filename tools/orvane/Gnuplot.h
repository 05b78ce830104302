#pragma once

#include "PendingFile.h"

#include <juce_core/juce_core.h>

/** Draws PNGs by running gnuplot (its pngcairo terminal) on a script the caller writes. */
class Gnuplot
{
public:
    /** The gnuplot program on PATH; an empty File and a one-line reason naming the Debian package
        in `error` when it is missing. Check before a long measurement, not after. */
    static juce::File find (juce::String& error);

    /** Runs `script` (data inline as gnuplot datablocks) with the output set to a `width` by
        `height` PNG in `png`'s temporary file, which must exist; the caller commits it. */
    static bool drawPng (const PendingFile& png, int width, int height, const juce::String& script, juce::String& error);

    /** `text` as a single-quoted gnuplot string. */
    static juce::String quote (const juce::String& text);
};
