/*
 * Supplies the usage text of the snapshot and editor commands and runs `snapshot` by handing its
 * arguments to a separate helper executable. The helper is looked for beside the running program
 * first, then in libexec/orvane next to that program's folder. Its standard output and error, read
 * through one pipe, are collected in full and printed only after it exits: to standard output on
 * success, to standard error otherwise. Its exit code becomes this command's.
 */
#include "EditorCommands.h"

#include "../host/HostedPlugin.h"

#include <iostream>

namespace commands
{
const char* snapshotUsage()
{
    return "  orvane snapshot <editor.png> [--bypass] [--silence] [--seconds <s>] [--scale <1..4>]\n"
           "\n"
           "snapshot writes a PNG of the editor after <s> seconds (default 4) of the test signal, with\n"
           "the processor built into orvane-snapshot (next to orvane, or in ../libexec/orvane). --bypass\n"
           "bypasses the plug-in a moment in; --silence plays digital silence instead of the test signal.\n"
           "--scale asks the editor to draw at that many pixels per point, as on a HiDPI screen.\n";
}

const char* editorUsage()
{
    return "  orvane editor [--seconds <s>] [--scale <1..4>] [--plugin <Orvane.vst3>] [--screenshot <file.png>]\n"
           "               [--check-paint] [--cpu] [--bypass] [--silence]\n"
           "\n"
           "editor opens the plug-in's own window through the VST3 interface for <s> seconds (default 3)\n"
           "while the test signal plays through it; it needs an X display (xvfb-run -a orvane editor,\n"
           "without one). --screenshot saves what the screen shows of it and --check-paint fails when\n"
           "that is blank. --scale asks the plug-in to draw at that many pixels per point, as on a HiDPI\n"
           "screen. --cpu reports the CPU time spent while the window was up, as a share of one core: the\n"
           "whole process, the message thread (the editor's timer, painting and image transfer) and the\n"
           "audio thread the command runs the test signal on, from half a second in; beforehand it\n"
           "measures the host's own loop with the window empty (up to 5 s), which the message thread's\n"
           "figure includes, and reports the editor's own work without it. --bypass bypasses the plug-in\n"
           "before the window opens; --silence plays digital silence instead of the test signal.\n";
}

int snapshot (const juce::StringArray& args)
{
    // The snapshot needs the plug-in's code in-process, which this host (a separate JUCE build
    // configured for hosting) cannot link: the work is done by a sibling program.
    // Beside this program in the build tree; in libexec/orvane of the installed package.
    const auto self = host::currentExecutable();
    // getSiblingFile resolves within the running program's own folder.
    auto helper = self.getSiblingFile ("orvane-snapshot");
    if (! helper.existsAsFile())
        helper = self.getParentDirectory().getSiblingFile ("libexec/orvane/orvane-snapshot");
    if (! helper.existsAsFile())
    {
        // The message names only the first location looked at, even though both were tried.
        std::cerr << "orvane: " << self.getSiblingFile ("orvane-snapshot").getFullPathName() << " is missing; build the orvane-snapshot target\n";
        return 1;
    }

    juce::StringArray command { helper.getFullPathName() };
    // The loop starts at index 1, so args[0] is not forwarded; every later argument goes on
    // unchanged and in order.
    for (int i = 1; i < args.size(); ++i)
        command.add (args[i]);

    juce::ChildProcess child;
    // With both flags, the helper's standard error and standard output arrive through the same
    // pipe.
    if (! child.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
    {
        std::cerr << "orvane: cannot run " << helper.getFullPathName() << "\n";
        return 1;
    }

    // Reading everything before waiting keeps the helper from blocking on a full pipe. Nothing is
    // shown until it has finished.
    const auto output = child.readAllProcessOutput();
    // -1 waits without a time limit.
    child.waitForProcessToFinish (-1);
    const auto exitCode = (int) child.getExitCode();
    (exitCode == 0 ? std::cout : std::cerr) << output << std::flush;
    return exitCode;
}
} // namespace commands
