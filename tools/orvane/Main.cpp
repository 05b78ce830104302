// orvane: a command-line VST3 host for the Orvane plug-in. It loads the bundle through JUCE's
// VST3 hosting, exactly as a DAW does, so what it prints and renders is what a host gets.

#include "AnalyzeCommand.h"
#include "BenchCommand.h"
#include "DescribeCommand.h"
#include "EditorCommands.h"
#include "PlotCommand.h"
#include "RenderCommand.h"

#include <juce_events/juce_events.h>

#include <iostream>

namespace
{
// Declared ahead because commandList points at them before their bodies appear.
int version (const juce::StringArray& args);
int help (const juce::StringArray& args);

const char* versionUsage()
{
    return "  orvane version   (or orvane --version)\n"
           "\n"
           "version prints the version of orvane, which is that of the plug-in and of the package.\n";
}

const char* helpUsage()
{
    return "  orvane help [<command>]   (or orvane <command> --help)\n"
           "\n"
           "help prints how to use a command, or lists them all.\n";
}

/** Every command, in the order the usage lists them. */
struct Command
{
    const char* name;
    int (*run) (const juce::StringArray& args);
    const char* (*usage)();
};

// Searched front to back by findCommand. Its order is also the order in which printUsage and
// commandNames list the commands.
constexpr Command commandList[] = {
    {"describe", commands::describe, commands::describeUsage},
    {"render", commands::render, commands::renderUsage},
    {"analyze", commands::analyze, commands::analyzeUsage},
    {"plot", commands::plot, commands::plotUsage},
    {"bench", commands::bench, commands::benchUsage},
    {"snapshot", commands::snapshot, commands::snapshotUsage},
    {"editor", commands::editor, commands::editorUsage},
    {"version", version, versionUsage},
    {"help", help, helpUsage},
};

// Exact, case-sensitive match on the name; nullptr for anything else, which the callers report
// with exit status 2.
const Command* findCommand (const juce::String& name)
{
    for (const auto& command : commandList)
        if (name == command.name)
            return &command;
    return nullptr;
}

// Used in the error for an unknown command, for example "describe, render, analyze, plot, bench,
// snapshot, editor, version, help".
juce::String commandNames()
{
    juce::StringArray names;
    for (const auto& command : commandList)
        names.add (command.name);
    return names.joinIntoString (", ");
}

/** The first lines of every command's usage, up to its description. */
void printUsage (std::ostream& out)
{
    out << "usage:\n";
    for (const auto& command : commandList)
        out << juce::String (command.usage()).upToFirstOccurrenceOf ("\n\n", false, false) << "\n";
    out << "\n"
           "orvane help <command> (or orvane <command> --help) says more about one. Without --plugin the\n"
           "bundle is looked for in $ORVANE_VST3, ~/.vst3, ../lib/vst3 beside this program (as installed\n"
           "by the package) and the build tree. Exit status: 0 on success, 1 when the command failed, 2\n"
           "when the command line is wrong (an unknown command or option, a value out of range).\n";
}

int version (const juce::StringArray& args)
{
    // args[0] is the command word itself, so any second element is an extra argument; the comma
    // operator prints, then yields 2.
    if (args.size() > 1)
        return std::cerr << "orvane: version takes no arguments, not " << args[1] << "\n", 2;
    std::cout << "orvane " << ORVANE_VERSION << "\n";
    return 0;
}

int help (const juce::StringArray& args)
{
    // joinIntoString (" ", 1) quotes everything after "help", so "help plot render" reports "plot
    // render".
    if (args.size() > 2)
        return std::cerr << "orvane: help takes one command, not " << args.joinIntoString (" ", 1) << "\n", 2;
    // A bare "help" is a request and goes to stdout with 0, unlike running with no arguments at
    // all, which prints the same text to stderr with 2.
    if (args.size() < 2)
        return printUsage (std::cout), 0;
    if (const auto* command = findCommand (args[1]))
        return std::cout << command->usage(), 0;
    return std::cerr << "orvane: there is no command " << args[1] << "; the commands are " << commandNames() << "\n", 2;
}
} // namespace

int main (int argc, char* argv[])
{
    // Keeps JUCE initialised, message manager included, until main returns and the commands are
    // done.
    juce::ScopedJuceInitialiser_GUI juceInitialiser;

    juce::StringArray args;
    // argv[0], the program path, is skipped, so args[0] is the command word.
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    if (args.isEmpty())
        return printUsage (std::cerr), 2;
    // The global flags are routed through the same functions as the commands, with a one-word
    // argument list built on the spot.
    if (args[0] == "--help" || args[0] == "-h")
        return help ({"help"});
    if (args[0] == "--version" || args[0] == "-V")
        return version ({"version"});

    const auto* command = findCommand (args[0]);
    if (command == nullptr)
        return std::cerr << "orvane: there is no command " << args[0] << "; the commands are " << commandNames() << "\n", 2;

    // As everywhere on the command line: --help after a command asks for its usage, whatever else is there.
    if (args.contains ("--help") || args.contains ("-h"))
        return std::cout << command->usage(), 0;
    // The command receives the whole list with its own name still at args[0].
    return command->run (args);
}
