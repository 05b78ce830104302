#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

/** Loading the built Orvane.vst3 through JUCE's VST3 hosting, as a DAW does. Message thread only. */
namespace host
{
/** Where to look for the bundle when none is named: $ORVANE_VST3, ~/.vst3, the system folder of
    an installed package (lib/vst3 beside this program's bin folder), then the build tree. */
juce::Array<juce::File> defaultBundleLocations();

/** The first existing bundle among the explicit path (if not empty) or the default locations;
    an explanation in `error` when there is none. */
juce::File findBundle (const juce::String& explicitPath, juce::String& error);

struct LoadedPlugin
{
    juce::PluginDescription description;
    std::unique_ptr<juce::AudioPluginInstance> instance;
};

/** Scans the bundle and instantiates its audio module; `error` explains a failure. */
LoadedPlugin loadPlugin (const juce::File& bundle, double sampleRate, int blockSize, juce::String& error);

/** The hosted parameter the plug-in declares as `id` ("level", "time", "bypass"), or nullptr. */
juce::AudioProcessorParameter* findParameter (juce::AudioPluginInstance& instance, const juce::String& id);

/** This program's own file, with links resolved. JUCE's currentExecutableFile is the name the
    program was started by, relative to the working folder when started through PATH ("orvane"). */
juce::File currentExecutable();

/** Empty when `text` is a number within the range of the parameter `id` as the plug-in prints
    it; otherwise why not: "is not a number", "is outside -36.0dB to -14.0dB". */
juce::String checkParameterText (juce::AudioPluginInstance& instance, const juce::String& id, const juce::String& text);

/** Sets the parameter `id` from its text form ("-20" for `level`, "1" for `bypass`), as a host's
    text entry does, but refuses a value outside the parameter's range rather than clamping it;
    false with the reason in `error`. */
bool setParameterFromText (juce::AudioPluginInstance& instance, const juce::String& id, const juce::String& text, juce::String& error);

/** Gives the plug-in the mono or stereo layout for `channels`, prepares it for rendering offline
    and returns the latency it reports then, or -1 with the reason in `error`. */
int prepareForRendering (juce::AudioPluginInstance& instance, int channels, double sampleRate, int blockSize, juce::String& error);

/** Runs the message loop for a while, so that asynchronous notifications (latency) arrive. */
void pumpMessages (int milliseconds);
} // namespace host
