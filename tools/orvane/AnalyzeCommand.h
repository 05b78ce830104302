#pragma once

#include <juce_core/juce_core.h>

namespace commands
{
/** `orvane analyze <file> [--report <png>] [--report-size <w>x<h>] [--report-data <file>]
    [--scope <png>] [--scope-size <w>x<h>] [--scope-data <file>]`: reads a mono or stereo file of
    any length without the plug-in and prints its loudness, how much of it the mono fold-down
    loses and the phase correlation of its channels, with the same pictures render draws (for
    comparing masters). Returns the exit code. Message thread. */
int analyze (const juce::StringArray& args);

/** The usage lines of analyze. */
const char* analyzeUsage();
} // namespace commands
