/*
 * Loads the bundle at 48 kHz with 512-sample blocks, prints its description and buses, and asks
 * whether each of five fixed input/output layout pairs is accepted. It then prepares the plug-in
 * to read latency, tail, MIDI, programs and editor, and lists every parameter with its default and
 * range. Returns 2 for bad usage, 1 when the bundle cannot be found or loaded, 0 otherwise.
 */
#include "DescribeCommand.h"

#include "../host/HostedPlugin.h"
#include "CommandLine.h"

#include <iostream>

namespace commands
{
namespace
{
constexpr double defaultSampleRate = 48000.0;
constexpr int defaultBlockSize = 512;

// Disabled sets are printed as "disabled" instead of their description.
juce::String layoutName (const juce::AudioChannelSet& set)
{
    return set.isDisabled() ? juce::String ("disabled") : set.getDescription();
}
} // namespace

const char* describeUsage()
{
    return "  orvane describe [--plugin <Orvane.vst3>]\n"
           "\n"
           "describe prints what a host sees of the plug-in: its identity, buses and the layouts it\n"
           "accepts, its latency and tail, and its parameters with their ranges.\n";
}

int describe (const juce::StringArray& args)
{
    CommandLine line;
    juce::String error;
    // A failed parse already left its reason in error and skips the word check; a stray word is
    // turned into an error here, so both cases exit with 2 below.
    if (line.parse (args, {"--plugin"}, {}, error) && ! line.getWords().isEmpty())
        error = "describe takes no file, not " + line.getWords().joinIntoString (" ");
    if (error.isNotEmpty())
        return std::cerr << "orvane: " << error << "\n", 2;

    const auto bundle = host::findBundle (line.get ("--plugin"), error);
    // findBundle reports failure with a default File and its reason in error.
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

    for (bool isInput : {true, false})
        for (int i = 0; i < plugin.getBusCount (isInput); ++i)
            if (auto* bus = plugin.getBus (isInput, i))
                std::cout << (isInput ? "input bus:  " : "output bus: ") << bus->getName() << ", default "
                          << layoutName (bus->getDefaultLayout()) << (bus->isEnabledByDefault() ? ", enabled" : ", disabled") << "\n";

    // Each pair forms a layout of one input bus and one output bus; checkBusesLayoutSupported only
    // answers, so the plug-in keeps its own layout through these probes.
    const std::pair<juce::AudioChannelSet, juce::AudioChannelSet> candidates[] = {
        {juce::AudioChannelSet::mono(), juce::AudioChannelSet::mono()},
        {juce::AudioChannelSet::stereo(), juce::AudioChannelSet::stereo()},
        {juce::AudioChannelSet::mono(), juce::AudioChannelSet::stereo()},
        {juce::AudioChannelSet::stereo(), juce::AudioChannelSet::mono()},
        {juce::AudioChannelSet::create5point1(), juce::AudioChannelSet::create5point1()},
    };
    for (const auto& [in, out] : candidates)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (in);
        layout.outputBuses.add (out);
        std::cout << "layout:     " << layoutName (in) << " -> " << layoutName (out) << ": "
                  << (plugin.checkBusesLayoutSupported (layout) ? "accepted" : "refused") << "\n";
    }

    // The layout the plug-in reports is set back before preparing, and latency and tail are read
    // only after preparation and a pass of the message loop.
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
        // Min and max are the parameter's texts at the normalised ends 0 and 1, so they come out
        // in its own units; each text is limited to 64 characters.
        std::cout << "parameter:  " << parameter->getName (64) << ": default " << parameter->getText (parameter->getDefaultValue(), 64)
                  << ", min " << parameter->getText (0.0f, 64) << ", max " << parameter->getText (1.0f, 64)
                  << (parameter->isAutomatable() ? ", automatable" : "")
                  << (parameter == plugin.getBypassParameter() ? " (the host's bypass, added by the VST3 wrapper)" : "") << "\n";
    }

    // Pairs with prepareToPlay above before the instance is destroyed.
    plugin.releaseResources();
    return 0;
}

} // namespace commands
