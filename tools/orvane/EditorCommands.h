#pragma once

#include <juce_core/juce_core.h>

/** The window-related commands of the command-line host, each in its own file. Message thread. */
namespace commands
{
/** `orvane snapshot <editor.png> [--bypass] [--seconds <s>] [--scale <n>]`: runs orvane-snapshot,
    which lives next to this program, with the same arguments; returns its exit code. */
int snapshot (const juce::StringArray& args);

/** `orvane editor [--seconds <s>] [--scale <n>] [--plugin <Orvane.vst3>] [--screenshot <png>] [--check-paint] [--cpu] [--bypass] [--silence]`:
    opens the plug-in's editor through the VST3 interface in a desktop window (drawn at `n`
    physical pixels per point), plays the test signal through the plug-in on an audio thread for a
    while, reads back what the screen shows of it and closes everything again; with --cpu it
    reports the CPU time of the process, the message thread and the audio thread meanwhile; with
    --bypass the plug-in is bypassed before the window opens, with --silence it plays digital
    silence instead of the test signal.
    Returns 0 when the editor opened (and, with --check-paint, painted) and closed. */
int editor (const juce::StringArray& args);

/** The usage lines of each. */
const char* snapshotUsage();
const char* editorUsage();
} // namespace commands
