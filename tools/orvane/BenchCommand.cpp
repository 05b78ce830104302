#include "BenchCommand.h"

#include "../host/HostedPlugin.h"
#include "PinkNoise.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iomanip>
#include <iostream>
#include <sstream>
#include <thread>

#if JUCE_LINUX || JUCE_MAC
 #include <time.h>
#endif

namespace
{
struct BenchOptions
{
    juce::StringArray plugins;
    double seconds = 20.0;
    double sampleRate = 48000.0;
    int blockSize = 512;
    int rounds = 10;
    bool mono = false;
};

bool parseNumber (const juce::String& option, const juce::String& text, double low, double high, double& target, juce::String& error)
{
    const auto value = text.getDoubleValue();
    if (! text.containsAnyOf ("0123456789") || ! (value >= low && value <= high))
    {
        error = option + " must be between " + juce::String (low) + " and " + juce::String (high);
        return false;
    }
    target = value;
    return true;
}

bool parseBenchOptions (const juce::StringArray& args, BenchOptions& options, juce::String& error)
{
    for (int i = 1; i < args.size(); ++i)
    {
        const auto& arg = args[i];
        double number = 0.0;
        auto value = [&] (double low, double high, double& target) {
            if (i + 1 >= args.size())
            {
                error = arg + " needs a value";
                return false;
            }
            return parseNumber (arg, args[++i], low, high, target, error);
        };

        if (arg == "--plugin")
        {
            // One bundle, or two to compare: "--plugin A B" or "--plugin A --plugin B".
            if (i + 1 >= args.size() || args[i + 1].startsWith ("-"))
            {
                error = arg + " needs a value";
                return false;
            }
            options.plugins.add (args[++i]);
            if (i + 1 < args.size() && ! args[i + 1].startsWith ("-"))
                options.plugins.add (args[++i]);
        }
        else if (arg == "--seconds") { if (! value (0.01, 3600.0, options.seconds)) return false; }
        else if (arg == "--rate") { if (! value (8000.0, 384000.0, options.sampleRate)) return false; }
        else if (arg == "--block")
        {
            if (! value (1.0, 65536.0, number)) return false;
            options.blockSize = (int) number;
        }
        else if (arg == "--rounds")
        {
            if (! value (1.0, 1000.0, number)) return false;
            options.rounds = (int) number;
        }
        else if (arg == "--mono") options.mono = true;
        else
        {
            error = "unknown argument " + arg;
            return false;
        }
    }

    if (options.plugins.size() > 2)
    {
        error = "bench compares at most two bundles";
        return false;
    }
    if (options.plugins.isEmpty())
        options.plugins.add ({}); // the default bundle
    return true;
}

/** A few seconds of pink noise at `rmsDb` dBFS RMS, different on each channel, that the bench
    plays in a loop. */
juce::AudioBuffer<float> makePinkNoise (int channels, int samples, double rmsDb)
{
    juce::AudioBuffer<float> noise (channels, samples);
    PinkNoise (channels, rmsDb).generate (noise, 0, samples);
    return noise;
}

/** CPU time the calling thread has used, in seconds. */
double threadCpuSeconds()
{
   #if (JUCE_LINUX || JUCE_MAC) && defined(CLOCK_THREAD_CPUTIME_ID)
    timespec now {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &now);
    return (double) now.tv_sec + (double) now.tv_nsec * 1.0e-9;
   #else
    // No per-thread CPU clock here: the wall time of the calls stands in for it.
    return std::chrono::duration<double> (std::chrono::steady_clock::now().time_since_epoch()).count();
   #endif
}

/** One bundle under test and what was measured of it. */
struct Subject
{
    juce::File bundle;
    std::unique_ptr<juce::AudioPluginInstance> plugin;
    std::vector<double> cpuPercentPerRound;
    double worstBlockSeconds = 0.0;
    juce::int64 measuredBlocks = 0, lateBlocks = 0;
};

/** Runs `numBlocks` blocks of the looped `noise` through the subject on the calling thread, notes
    the worst block's wall time and the blocks later than `deadlineSeconds` when `measured`, and
    returns the thread CPU time of the calls. */
double processBlocks (Subject& subject, const juce::AudioBuffer<float>& noise, juce::AudioBuffer<float>& block,
                      int& noisePosition, juce::int64 numBlocks, bool measured, double deadlineSeconds)
{
    juce::MidiBuffer midi;
    double cpuSeconds = 0.0;
    for (juce::int64 b = 0; b < numBlocks; ++b)
    {
        const int length = block.getNumSamples();
        if (noisePosition + length > noise.getNumSamples())
            noisePosition = 0;
        for (int c = 0; c < block.getNumChannels(); ++c)
            block.copyFrom (c, 0, noise, c, noisePosition, length);
        noisePosition += length;

        const auto wallStart = std::chrono::steady_clock::now();
        const auto cpuStart = threadCpuSeconds();
        subject.plugin->processBlock (block, midi);
        cpuSeconds += threadCpuSeconds() - cpuStart;
        const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - wallStart;
        if (measured)
        {
            subject.worstBlockSeconds = std::max (subject.worstBlockSeconds, wall.count());
            subject.lateBlocks += wall.count() > deadlineSeconds ? 1 : 0;
            ++subject.measuredBlocks;
        }
    }
    return cpuSeconds;
}

double median (std::vector<double> values)
{
    std::sort (values.begin(), values.end());
    const auto middle = values.size() / 2;
    return values.size() % 2 != 0 ? values[middle] : 0.5 * (values[middle - 1] + values[middle]);
}

std::string fixed (double value, int decimals)
{
    std::ostringstream text;
    text << std::fixed << std::setprecision (decimals) << value;
    return text.str();
}

bool loadSubject (const juce::String& path, const BenchOptions& options, Subject& subject, juce::String& error)
{
    subject.bundle = host::findBundle (path, error);
    if (subject.bundle == juce::File())
        return false;

    subject.plugin = host::loadPlugin (subject.bundle, options.sampleRate, options.blockSize, error).instance;
    if (subject.plugin == nullptr)
    {
        // Hosts open Contents/<architecture>/<bundle name>.so: a renamed bundle no longer loads.
        const auto library = subject.bundle.getFileNameWithoutExtension() + ".so";
        if (subject.bundle.getChildFile ("Contents").findChildFiles (juce::File::findFiles, true, library).isEmpty())
            error << " (" << subject.bundle.getFullPathName() << " has no Contents/*/" << library
                  << ": a bundle's shared object must carry the bundle's name)";
        return false;
    }

    const auto set = options.mono ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    if (! subject.plugin->setBusesLayout (layout))
    {
        error = subject.bundle.getFullPathName() + " refused the " + set.getDescription() + " layout";
        return false;
    }
    subject.plugin->setNonRealtime (false);
    subject.plugin->prepareToPlay (options.sampleRate, options.blockSize);
    return true;
}

void printSubject (const juce::String& label, const Subject& subject, const BenchOptions& options)
{
    const auto cpuPercent = median (subject.cpuPercentPerRound);
    const auto [lowest, highest] = std::minmax_element (subject.cpuPercentPerRound.begin(), subject.cpuPercentPerRound.end());
    const auto deadlineSeconds = options.blockSize / options.sampleRate;
    std::cout << label << subject.bundle.getFullPathName() << "\n"
              << "  cpu:                " << fixed (cpuPercent, 3) << " % of one core (median of " << subject.cpuPercentPerRound.size()
              << " rounds, " << fixed (*lowest, 3) << " to " << fixed (*highest, 3) << ")\n"
              << "  worst block:        " << fixed (subject.worstBlockSeconds * 1000.0, 3) << " ms of " << fixed (deadlineSeconds * 1000.0, 3)
              << " ms (" << fixed (100.0 * subject.worstBlockSeconds / deadlineSeconds, 1) << " % of its deadline, "
              << subject.lateBlocks << " of " << subject.measuredBlocks << " blocks late)\n"
              << "  instances per core: " << (cpuPercent > 0.0 ? fixed (100.0 / cpuPercent, 1) : std::string ("unbounded")) << "\n";
}
} // namespace

namespace commands
{
const char* benchUsage()
{
    return "  orvane bench [--plugin <A.vst3> [<B.vst3>]] [--seconds <s>] [--rate <Hz>] [--block <samples>]\n"
           "               [--mono] [--rounds <n>]\n"
           "\n"
           "bench processes <s> seconds (default 20) of pink noise at -18 dBFS at <Hz> (default 48000) in\n"
           "blocks of <samples> (default 512), stereo unless --mono, through the plug-in on an audio thread,\n"
           "and prints that thread's CPU time per second of audio (% of one core, the median of <n> rounds,\n"
           "default 10), the worst block's time against its deadline and the instances one core could run.\n"
           "With two bundles the rounds alternate between them and the ratio B / A is printed.\n";
}

int bench (const juce::StringArray& args)
{
    BenchOptions options;
    juce::String error;
    if (! parseBenchOptions (args, options, error))
    {
        std::cerr << "orvane: " << error << "\n";
        return 2;
    }

    std::vector<Subject> subjects ((size_t) options.plugins.size());
    for (int i = 0; i < options.plugins.size(); ++i)
        if (! loadSubject (options.plugins[i], options, subjects[(size_t) i], error))
            return std::cerr << "orvane: " << error << "\n", 1;
    host::pumpMessages (200);

    const int channels = options.mono ? 1 : 2;
    const auto noise = makePinkNoise (channels, std::max (options.blockSize, (int) std::min (4.0 * options.sampleRate, 1.0e6)), -18.0);
    const auto blocksPerSecond = options.sampleRate / options.blockSize;
    const auto blocksPerRound = std::max ((juce::int64) 1, (juce::int64) std::llround (options.seconds * blocksPerSecond / options.rounds));
    const auto warmUpBlocks = (juce::int64) std::ceil (0.5 * blocksPerSecond);
    const auto roundSeconds = (double) blocksPerRound * options.blockSize / options.sampleRate;
    const auto deadlineSeconds = options.blockSize / options.sampleRate;

    // One audio thread for every bundle and round, so they all run under the same conditions;
    // each round swaps the order, so that neither bundle always runs first.
    std::thread audio ([&] {
        juce::AudioBuffer<float> block (channels, options.blockSize);
        std::vector<int> positions (subjects.size(), 0);
        for (size_t s = 0; s < subjects.size(); ++s)
            processBlocks (subjects[s], noise, block, positions[s], warmUpBlocks, false, deadlineSeconds);

        for (int round = 0; round < options.rounds; ++round)
            for (size_t k = 0; k < subjects.size(); ++k)
            {
                const auto s = round % 2 == 0 ? k : subjects.size() - 1 - k;
                const auto cpuSeconds = processBlocks (subjects[s], noise, block, positions[s], blocksPerRound, true, deadlineSeconds);
                subjects[s].cpuPercentPerRound.push_back (100.0 * cpuSeconds / roundSeconds);
            }
    });
    audio.join();

    for (auto& subject : subjects)
        subject.plugin->releaseResources();

    std::cout << "bench:                " << options.sampleRate << " Hz, " << options.blockSize << "-sample blocks, "
              << (options.mono ? "mono" : "stereo") << ", pink noise at -18 dBFS; " << fixed (roundSeconds * options.rounds, 2)
              << " s of audio per plug-in in " << options.rounds << " rounds on one audio thread\n";
    if (subjects.size() == 1)
        printSubject ("plug-in:              ", subjects[0], options);
    else
    {
        printSubject ("A:                    ", subjects[0], options);
        printSubject ("B:                    ", subjects[1], options);
        const auto ratio = [] (double b, double a) { return a > 0.0 ? fixed (b / a, 3) : std::string ("n/a"); };
        std::cout << "B / A:                cpu " << ratio (median (subjects[1].cpuPercentPerRound), median (subjects[0].cpuPercentPerRound))
                  << ", worst block " << ratio (subjects[1].worstBlockSeconds, subjects[0].worstBlockSeconds) << "\n";
    }
    return 0;
}
} // namespace commands
