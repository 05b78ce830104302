/*
 * Finds a VST3 bundle on disk, loads its first audio module as a JUCE plugin instance, and sets up
 * parameters and buses before rendering. findBundle checks an explicit path first, then the
 * candidates from defaultBundleLocations in order. setParameterFromText validates through
 * checkParameterText, and both look the parameter up with findParameter. prepareForRendering sets
 * the layout, prepares the instance and pumps messages so the reported latency is current.
 */
#include "HostedPlugin.h"

#include <cmath>
#include <cstdlib>

#if JUCE_LINUX
 #include <climits>
 #include <unistd.h>
#endif

namespace host
{
juce::Array<juce::File> defaultBundleLocations()
{
    juce::Array<juce::File> locations;

    // A path from the environment is resolved against the working directory and checked before the
    // fixed locations.
    const auto fromEnvironment = juce::SystemStats::getEnvironmentVariable ("ORVANE_VST3", {});
    if (fromEnvironment.isNotEmpty())
        locations.add (juce::File::getCurrentWorkingDirectory().getChildFile (fromEnvironment));

    locations.add (juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".vst3/Orvane.vst3"));
    // Installed from the package: /usr/bin/orvane next to /usr/lib/vst3/Orvane.vst3.
    locations.add (currentExecutable().getParentDirectory().getSiblingFile ("lib/vst3/Orvane.vst3"));
   #ifdef ORVANE_BUILT_BUNDLE
    locations.add (juce::File (ORVANE_BUILT_BUNDLE));
   #endif
    return locations;
}

juce::File findBundle (const juce::String& explicitPath, juce::String& error)
{
    // An explicit path only has to exist. It is never replaced by a default, even when it fails.
    if (explicitPath.isNotEmpty())
    {
        const auto bundle = juce::File::getCurrentWorkingDirectory().getChildFile (explicitPath);
        if (bundle.exists())
            return bundle;
        error = "no plug-in bundle at " + bundle.getFullPathName();
        return {};
    }

    // The first default that is a directory wins, in the order defaultBundleLocations lists them.
    for (const auto& candidate : defaultBundleLocations())
        if (candidate.isDirectory())
            return candidate;

    juce::StringArray searched;
    for (const auto& candidate : defaultBundleLocations())
        searched.add (candidate.getFullPathName());
    error = "no Orvane.vst3 found (looked in " + searched.joinIntoString (", ") + "); build it or pass --plugin <path>";
    return {};
}

LoadedPlugin loadPlugin (const juce::File& bundle, double sampleRate, int blockSize, juce::String& error)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, bundle.getFullPathName());

    if (found.isEmpty())
    {
        error = "no VST3 audio module in " + bundle.getFullPathName();
        return {};
    }

    LoadedPlugin loaded;
    // Only the first module found is used. The instance may still be null, and the caller must
    // check it.
    loaded.description = *found.getFirst();
    loaded.instance = format.createInstanceFromDescription (loaded.description, sampleRate, blockSize, error);
    // The format may already have filled in `error`. This message is used only when it did not.
    if (loaded.instance == nullptr && error.isEmpty())
        error = "the plug-in in " + bundle.getFullPathName() + " could not be instantiated";
    return loaded;
}

juce::AudioProcessorParameter* findParameter (juce::AudioPluginInstance& instance, const juce::String& id)
{
    // A VST3 host knows parameters by numeric IDs (JUCE hashes the string IDs), so match the
    // plug-in's string ID when the host exposes it and the parameter name otherwise.
    for (auto* parameter : instance.getParameters())
    {
        // Each parameter is tested by ID and then by name before moving on. So an earlier
        // parameter whose name matches wins over a later one whose ID matches.
        if (auto* withId = dynamic_cast<juce::HostedAudioProcessorParameter*> (parameter))
            if (withId->getParameterID() == id)
                return parameter;

        if (parameter->getName (64).equalsIgnoreCase (id))
            return parameter;
    }
    return nullptr;
}

juce::File currentExecutable()
{
   #if JUCE_LINUX
    char path[PATH_MAX] = {};
    // readlink does not null-terminate, so the string is built from the returned length. The
    // buffer keeps one byte spare.
    if (const auto length = ::readlink ("/proc/self/exe", path, sizeof (path) - 1); length > 0)
        return juce::File (juce::String::fromUTF8 (path, (int) length));
   #endif
    return juce::File::getSpecialLocation (juce::File::currentExecutableFile);
}

juce::String checkParameterText (juce::AudioPluginInstance& instance, const juce::String& id, const juce::String& text)
{
    auto* parameter = findParameter (instance, id);
    if (parameter == nullptr)
        return "is for a parameter the plug-in does not have";

    // The whole trimmed text must parse: "3.5" passes, while "3.5 dB" leaves `end` on the space
    // and is refused. The empty check is needed because strtod of "" leaves `end` on the
    // terminator.
    const auto trimmed = text.trim();
    char* end = nullptr;
    const auto value = std::strtod (trimmed.toRawUTF8(), &end);
    if (trimmed.isEmpty() || *end != '\0' || ! std::isfinite (value))
        return "is not a number";

    const auto lowest = parameter->getText (0.0f, 64), highest = parameter->getText (1.0f, 64);
    // A switch ("Off" to "On") takes any number: the plug-in reads it as off or on.
    if (! lowest.containsAnyOf ("0123456789"))
        return {};
    // The printed ends are rounded: half a step of their last digit is still inside.
    const auto slack = 0.05;
    // For example, with printed ends "0.0" and "10.0", 10.04 is accepted and 10.06 is refused.
    if (value < lowest.getDoubleValue() - slack || value > highest.getDoubleValue() + slack)
        return "is outside " + lowest + " to " + highest;
    return {};
}

bool setParameterFromText (juce::AudioPluginInstance& instance, const juce::String& id, const juce::String& text, juce::String& error)
{
    // An empty result means the text is acceptable. Otherwise the phrase completes a sentence that
    // starts with the ID and the text.
    if (const auto problem = checkParameterText (instance, id, text); problem.isNotEmpty())
    {
        error = id + " " + text + " " + problem;
        return false;
    }
    // This cannot be null, because checkParameterText already found the parameter.
    auto* parameter = findParameter (instance, id);
    parameter->setValueNotifyingHost (parameter->getValueForText (text));
    return true;
}

int prepareForRendering (juce::AudioPluginInstance& instance, int channels, double sampleRate, int blockSize, juce::String& error)
{
    // Any count other than 1 asks for stereo. The same set is used for the single input bus and
    // the single output bus.
    const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    if (! instance.setBusesLayout (layout))
    {
        error = "the plug-in refused the " + set.getDescription() + " layout";
        return -1;
    }

    // Non-realtime mode is set before prepareToPlay so that the preparation sees it. The return
    // value is the latency, or -1 when the layout was refused.
    instance.setNonRealtime (true);
    instance.prepareToPlay (sampleRate, blockSize);
    // The plug-in reports its latency through its own message thread: let that arrive.
    pumpMessages (200);
    return instance.getLatencySamples();
}

void pumpMessages (int milliseconds)
{
    // This blocks the caller for the given time while queued messages are dispatched.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}
} // namespace host
