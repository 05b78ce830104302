// orvane: a command-line VST3 host for the Orvane plug-in. It loads the bundle through JUCE's
// VST3 hosting, exactly as a DAW does, so what it prints and renders is what a host gets.

#include "../host/HostedPlugin.h"
#include "BenchCommand.h"
#include "EditorCommands.h"
#include "PlotCommand.h"
#include "RenderCommand.h"

#include <iostream>

namespace
{
constexpr double defaultSampleRate = 48000.0;
constexpr int defaultBlockSize = 512;

void printUsage()
{
    std::cout << "usage:\n"
                 "  orvane describe [--plugin <Orvane.vst3>]\n"
              << commands::renderUsage() << "\n"
              << commands::plotUsage()
              << "\nWithout --plugin the bundle is looked for in $ORVANE_VST3, ~/.vst3, ../lib/vst3 beside this\n"
                 "program (as installed by the package) and the build tree.\n";
}

struct Options
{
    juce::String command, plugin;
};

bool parseOptions (const juce::StringArray& args, Options& options, juce::String& error)
{
    if (args.isEmpty())
    {
        error = "no command given";
        return false;
    }

    options.command = args[0];
    for (int i = 1; i < args.size(); ++i)
    {
        const auto& arg = args[i];
        auto value = [&] (juce::String& target) {
            if (i + 1 >= args.size())
            {
                error = arg + " needs a value";
                return false;
            }
            target = args[++i];
            return true;
        };

        if (arg == "--plugin") { if (! value (options.plugin)) return false; }
        else
        {
            error = "unknown argument " + arg;
            return false;
        }
    }
    return true;
}

juce::String layoutName (const juce::AudioChannelSet& set)
{
    return set.isDisabled() ? juce::String ("disabled") : set.getDescription();
}

int describe (const Options& options)
{
    juce::String error;
    const auto bundle = host::findBundle (options.plugin, error);
    if (bundle == juce::File())
        return std::cerr << "orvane: " << error << "\n", 1;

    auto loaded = host::loadPlugin (bundle, defaultSampleRate, defaultBlockSize, error);
    if (loaded.instance == nullptr)
        return std::cerr << "orvane: " << error << "\n", 1;

    auto& plugin = *loaded.instance;
    const auto& d = loaded.description;
    std::cout << "bundle:     " << bundle.getFullPathName() << "\n"
              << "name:       " << d.name << "\n"
              << "vendor:     " << d.manufacturerName << "\n"
              << "version:    " << d.version << "\n"
              << "category:   " << d.category << "\n"
              << "format:     " << d.pluginFormatName << (d.isInstrument ? " instrument" : " effect") << "\n"
              << "identifier: " << d.createIdentifierString() << "\n";

    for (bool isInput : { true, false })
        for (int i = 0; i < plugin.getBusCount (isInput); ++i)
            if (auto* bus = plugin.getBus (isInput, i))
                std::cout << (isInput ? "input bus:  " : "output bus: ") << bus->getName() << ", default "
                          << layoutName (bus->getDefaultLayout()) << (bus->isEnabledByDefault() ? ", enabled" : ", disabled") << "\n";

    const std::pair<juce::AudioChannelSet, juce::AudioChannelSet> candidates[] = {
        { juce::AudioChannelSet::mono(), juce::AudioChannelSet::mono() },
        { juce::AudioChannelSet::stereo(), juce::AudioChannelSet::stereo() },
        { juce::AudioChannelSet::mono(), juce::AudioChannelSet::stereo() },
        { juce::AudioChannelSet::stereo(), juce::AudioChannelSet::mono() },
        { juce::AudioChannelSet::create5point1(), juce::AudioChannelSet::create5point1() },
    };
    for (const auto& [in, out] : candidates)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (in);
        layout.outputBuses.add (out);
        std::cout << "layout:     " << layoutName (in) << " -> " << layoutName (out) << ": "
                  << (plugin.checkBusesLayoutSupported (layout) ? "accepted" : "refused") << "\n";
    }

    plugin.setBusesLayout (plugin.getBusesLayout());
    plugin.prepareToPlay (defaultSampleRate, defaultBlockSize);
    host::pumpMessages (200);
    std::cout << "latency:    " << plugin.getLatencySamples() << " samples at " << defaultSampleRate << " Hz\n"
              << "tail:       " << plugin.getTailLengthSeconds() << " s\n"
              << "midi:       " << (plugin.acceptsMidi() ? "in " : "no input, ") << (plugin.producesMidi() ? "out" : "no output") << "\n"
              << "programs:   " << plugin.getNumPrograms() << "\n"
              << "editor:     " << (plugin.hasEditor() ? "yes" : "no") << "\n";

    for (auto* parameter : plugin.getParameters())
    {
        std::cout << "parameter:  " << parameter->getName (64) << ": default " << parameter->getText (parameter->getDefaultValue(), 64)
                  << ", min " << parameter->getText (0.0f, 64) << ", max " << parameter->getText (1.0f, 64)
                  << (parameter->isAutomatable() ? ", automatable" : "")
                  << (parameter == plugin.getBypassParameter() ? " (the host's bypass, added by the VST3 wrapper)" : "") << "\n";
    }

    plugin.releaseResources();
    return 0;
}

} // namespace

int main (int argc, char* argv[])
{
    juce::ScopedJuceInitialiser_GUI juceInitialiser;

    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    Options options;
    juce::String error;
    if (! args.isEmpty() && (args[0] == "--help" || args[0] == "-h" || args[0] == "help"))
        return printUsage(), std::cout << commands::usage() << commands::benchUsage(), 0;
    if (! args.isEmpty() && args[0] == "snapshot")
        return commands::snapshot (args);
    if (! args.isEmpty() && args[0] == "editor")
        return commands::editor (args);
    if (! args.isEmpty() && args[0] == "render")
        return commands::render (args);
    if (! args.isEmpty() && args[0] == "plot")
        return commands::plot (args);
    if (! args.isEmpty() && args[0] == "bench")
        return commands::bench (args);

    if (! parseOptions (args, options, error))
    {
        std::cerr << "orvane: " << error << "\n";
        printUsage();
        return 2;
    }

    if (options.command == "describe")
        return describe (options);

    std::cerr << "orvane: unknown command " << options.command << "\n";
    printUsage();
    return 2;
}
