#pragma once

#include <juce_core/juce_core.h>

/** `orvane bench`: what the plug-in costs a host. Message thread. */
namespace commands
{
/** `orvane bench [--plugin <A.vst3> [<B.vst3>]] [--seconds <s>] [--rate <Hz>] [--block <samples>]
    [--mono] [--rounds <n>] [--paced] [--instances <n>]`: loads each bundle through the VST3
    interface (n instances of it), processes <s> seconds of pink noise at -18 dBFS through it on a
    dedicated audio thread, in rounds that alternate between the bundles and the floor (the same
    loop without a plug-in call), blocks back to back or each at its time on the wall clock, the
    instances in turn in every block, and prints the thread's CPU time per second of audio and
    instance (the median of the rounds), the same above the floor and against one instance back to
    back, the worst block's wall time against its deadline and the instances one core could run.
    Returns 0 when every bundle was measured, 1 when one could not be loaded, 2 for bad usage. */
int bench (const juce::StringArray& args);

/** The usage lines of bench. */
const char* benchUsage();
} // namespace commands
