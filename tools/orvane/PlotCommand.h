#pragma once

#include <juce_core/juce_core.h>

namespace commands
{
/** `orvane plot response <out.png> [--size <w>x<h>] [--data <file>] [--time <ms>] [--settle <s>]
    [--measure <s>] [--plugin <Orvane.vst3>]`: measures the plug-in through the VST3 interface at
    `level` -36, -30, -24, -18 and -14 dB (ResponseMeasurement) and draws the magnitude responses of
    what Orvane adds and of the whole output, mid and side, 20 Hz to 20 kHz, by gnuplot. Returns the
    exit code. Message thread. */
int plot (const juce::StringArray& args);

/** The usage lines of plot. */
const char* plotUsage();
} // namespace commands
