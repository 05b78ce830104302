#pragma once

#include <juce_core/juce_core.h>

namespace commands
{
/** `orvane describe [--plugin <Orvane.vst3>]`: loads the bundle through the VST3 interface and
    prints what a host sees: identity, buses, accepted layouts, latency, tail and parameters.
    Returns the exit code. Message thread. */
int describe (const juce::StringArray& args);

/** The usage lines of describe. */
const char* describeUsage();
} // namespace commands
