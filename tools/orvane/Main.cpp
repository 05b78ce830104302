// orvane: a command-line VST3 host for the Orvane plug-in. It loads the bundle through JUCE's
// VST3 hosting, exactly as a DAW does, so what it prints and renders is what a host gets.

#include "../host/HostedPlugin.h"
#include "../host/TestSignal.h"
#include "BenchCommand.h"
#include "EditorCommands.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <ebur128.h>

#include <cstdio>
#include <iostream>
#include <memory>

#if JUCE_LINUX || JUCE_MAC
 #include <unistd.h>
#endif

namespace
{
constexpr double defaultSampleRate = 48000.0;
constexpr int defaultBlockSize = 512;

void printUsage()
{
    std::cout << "usage:\n"
                 "  orvane describe [--plugin <Orvane.vst3>]\n"
                 "  orvane render [<input.wav>] [--output <out.wav>] [--level <dB>] [--time <ms>] [--bypass]\n"
                 "                [--block <samples>] [--plugin <Orvane.vst3>]\n"
                 "\n"
                 "render processes <input.wav> (mono or stereo) or, without one, a built-in test signal, and\n"
                 "writes a 32-bit float WAV aligned with the input (the plug-in's latency removed).\n"
                 "Without --plugin the bundle is looked for in $ORVANE_VST3, ~/.vst3 and the build tree.\n";
}

struct Options
{
    juce::String command, input, output = "orvane-render.wav", plugin;
    juce::String levelText, timeText;
    bool bypass = false;
    int blockSize = defaultBlockSize;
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
        else if (arg == "--output" || arg == "-o") { if (! value (options.output)) return false; }
        else if (arg == "--level") { if (! value (options.levelText)) return false; }
        else if (arg == "--time") { if (! value (options.timeText)) return false; }
        else if (arg == "--bypass") options.bypass = true;
        else if (arg == "--block")
        {
            juce::String text;
            if (! value (text)) return false;
            options.blockSize = text.getIntValue();
            if (options.blockSize < 1 || options.blockSize > 65536)
            {
                error = "--block must be between 1 and 65536";
                return false;
            }
        }
        else if (! arg.startsWith ("-") && options.input.isEmpty() && options.command == "render")
            options.input = arg;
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

/** Short-term (last 3 s) and integrated loudness by the EBU R128 meter of libebur128. */
struct Loudness
{
    double shortTermLufs = -HUGE_VAL, integratedLufs = -HUGE_VAL;
};

Loudness measureLoudness (const juce::AudioBuffer<float>& audio, double sampleRate)
{
    const auto channels = (unsigned) audio.getNumChannels();
    std::unique_ptr<ebur128_state, void (*) (ebur128_state*)> state (
        ebur128_init (channels, (unsigned long) sampleRate, EBUR128_MODE_S | EBUR128_MODE_I),
        [] (ebur128_state* s) { ebur128_destroy (&s); });

    std::vector<float> interleaved ((size_t) audio.getNumSamples() * channels);
    for (int i = 0; i < audio.getNumSamples(); ++i)
        for (unsigned c = 0; c < channels; ++c)
            interleaved[(size_t) i * channels + c] = audio.getSample ((int) c, i);

    ebur128_add_frames_float (state.get(), interleaved.data(), (size_t) audio.getNumSamples());
    Loudness result;
    ebur128_loudness_shortterm (state.get(), &result.shortTermLufs);
    ebur128_loudness_global (state.get(), &result.integratedLufs);
    return result;
}

juce::String lufsText (double lufs)
{
    return std::isfinite (lufs) ? juce::String (lufs, 1) + " LUFS" : juce::String ("-inf LUFS");
}

bool setParameterFromText (juce::AudioPluginInstance& plugin, const juce::String& id, const juce::String& text, juce::String& error)
{
    auto* parameter = host::findParameter (plugin, id);
    if (parameter == nullptr)
    {
        error = "the plug-in has no parameter " + id;
        return false;
    }
    if (! text.containsAnyOf ("0123456789"))
    {
        error = "not a number for " + id + ": " + text;
        return false;
    }
    parameter->setValueNotifyingHost (parameter->getValueForText (text));
    return true;
}

class ProgressBar
{
public:
    explicit ProgressBar (bool enabled) : shown (enabled) {}
    ~ProgressBar()
    {
        if (shown && lastPercent >= 0)
            std::cerr << "\n";
    }

    void update (double fraction)
    {
        const int percent = (int) (fraction * 100.0);
        if (! shown || percent == lastPercent)
            return;
        lastPercent = percent;
        const int filled = percent * 40 / 100;
        std::cerr << "\rrendering [" << std::string ((size_t) filled, '#') << std::string ((size_t) (40 - filled), '.') << "] "
                  << percent << "%" << std::flush;
    }

private:
    bool shown;
    int lastPercent = -1;
};

bool stderrIsTerminal()
{
   #if JUCE_LINUX || JUCE_MAC
    return isatty (STDERR_FILENO) != 0;
   #else
    return false;
   #endif
}

bool readInput (const Options& options, juce::AudioBuffer<float>& audio, double& sampleRate, juce::String& error)
{
    if (options.input.isEmpty())
    {
        sampleRate = defaultSampleRate;
        audio = host::makeDefaultTestSignal (sampleRate);
        return true;
    }

    const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (options.input);
    if (! file.existsAsFile())
    {
        error = "cannot read " + file.getFullPathName() + ": no such file";
        return false;
    }

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    if (reader == nullptr)
    {
        error = "cannot read " + file.getFullPathName() + ": not a supported audio file";
        return false;
    }
    if (reader->numChannels < 1 || reader->numChannels > 2)
    {
        error = file.getFileName() + " has " + juce::String (reader->numChannels) + " channels; Orvane takes mono or stereo";
        return false;
    }
    if (reader->sampleRate < 8000.0 || reader->sampleRate > 384000.0 || reader->lengthInSamples > (juce::int64) std::numeric_limits<int>::max() / 2)
    {
        error = file.getFileName() + " has an unsupported sample rate or length";
        return false;
    }

    sampleRate = reader->sampleRate;
    audio.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
    if (! reader->read (&audio, 0, (int) reader->lengthInSamples, 0, true, true))
    {
        error = "cannot read the samples of " + file.getFullPathName();
        return false;
    }
    return true;
}

int render (const Options& options)
{
    juce::String error;
    juce::AudioBuffer<float> input;
    double sampleRate = 0.0;
    if (! readInput (options, input, sampleRate, error))
        return std::cerr << "orvane: " << error << "\n", 1;

    const auto bundle = host::findBundle (options.plugin, error);
    if (bundle == juce::File())
        return std::cerr << "orvane: " << error << "\n", 1;

    auto loaded = host::loadPlugin (bundle, sampleRate, options.blockSize, error);
    if (loaded.instance == nullptr)
        return std::cerr << "orvane: " << error << "\n", 1;
    auto& plugin = *loaded.instance;

    const auto channels = input.getNumChannels();
    const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    if (! plugin.setBusesLayout (layout))
        return std::cerr << "orvane: the plug-in refused the " << set.getDescription() << " layout\n", 1;

    if ((options.levelText.isNotEmpty() && ! setParameterFromText (plugin, "level", options.levelText, error))
        || (options.timeText.isNotEmpty() && ! setParameterFromText (plugin, "time", options.timeText, error))
        || (options.bypass && ! setParameterFromText (plugin, "bypass", "1", error)))
        return std::cerr << "orvane: " << error << "\n", 1;

    plugin.setNonRealtime (true);
    plugin.prepareToPlay (sampleRate, options.blockSize);
    host::pumpMessages (200);
    const int latency = plugin.getLatencySamples();

    const int total = input.getNumSamples() + latency;
    juce::AudioBuffer<float> rendered (channels, total);
    juce::AudioBuffer<float> block (channels, options.blockSize);
    juce::MidiBuffer midi;
    ProgressBar progress (stderrIsTerminal());

    for (int start = 0; start < total; start += options.blockSize)
    {
        const int length = std::min (options.blockSize, total - start);
        block.setSize (channels, length, false, false, true);
        for (int c = 0; c < channels; ++c)
        {
            block.clear (c, 0, length);
            const int available = std::max (0, std::min (length, input.getNumSamples() - start));
            if (available > 0)
                block.copyFrom (c, 0, input, c, start, available);
        }
        plugin.processBlock (block, midi);
        for (int c = 0; c < channels; ++c)
            rendered.copyFrom (c, start, block, c, 0, length);
        progress.update ((double) (start + length) / total);
    }
    plugin.releaseResources();

    juce::AudioBuffer<float> output (channels, input.getNumSamples());
    for (int c = 0; c < channels; ++c)
        output.copyFrom (c, 0, rendered, c, latency, input.getNumSamples());

    const auto outputFile = juce::File::getCurrentWorkingDirectory().getChildFile (options.output);
    outputFile.deleteFile();
    std::unique_ptr<juce::OutputStream> stream (outputFile.createOutputStream().release());
    if (stream == nullptr)
        return std::cerr << "orvane: cannot write " << outputFile.getFullPathName() << "\n", 1;

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), sampleRate, (unsigned) channels, 32, {}, 0));
    if (writer == nullptr)
        return std::cerr << "orvane: cannot write a WAV file at " << sampleRate << " Hz\n", 1;
    stream.release(); // the writer owns it now
    if (! writer->writeFromAudioSampleBuffer (output, 0, output.getNumSamples()))
        return std::cerr << "orvane: writing " << outputFile.getFullPathName() << " failed\n", 1;
    writer.reset();

    const auto in = measureLoudness (input, sampleRate);
    const auto out = measureLoudness (output, sampleRate);
    std::cout << "input:      " << (options.input.isEmpty() ? juce::String ("built-in test signal") : options.input) << ", "
              << channels << (channels == 1 ? " channel, " : " channels, ") << sampleRate << " Hz, "
              << juce::String (input.getNumSamples() / sampleRate, 2) << " s\n"
              << "output:     " << outputFile.getFullPathName() << " (32-bit float, latency removed)\n"
              << "latency:    " << latency << " samples\n"
              << "loudness:   input short-term " << lufsText (in.shortTermLufs) << ", integrated " << lufsText (in.integratedLufs) << "\n"
              << "            output short-term " << lufsText (out.shortTermLufs) << ", integrated " << lufsText (out.integratedLufs) << "\n";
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
    if (options.command == "render")
        return render (options);

    std::cerr << "orvane: unknown command " << options.command << "\n";
    printUsage();
    return 2;
}
