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
    int instances = 1;
    bool mono = false;
    bool paced = false;

    /** Whether the run differs from one instance processed back to back, which it is then
        compared with. */
    bool differsFromBackToBack() const noexcept { return paced || instances > 1; }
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
        else if (arg == "--instances")
        {
            if (! value (1.0, 256.0, number)) return false;
            options.instances = (int) number;
        }
        else if (arg == "--mono") options.mono = true;
        else if (arg == "--paced") options.paced = true;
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

/** What was measured of one kind of pass over the rounds: CPU per instance, the worst block's
    wall time (all instances of the block together), the blocks later than their deadline, and
    the CPU time of the first instance in each block apart from that of the others. */
struct Measurements
{
    std::vector<double> cpuPercentPerRound;
    double worstBlockSeconds = 0.0;
    juce::int64 measuredBlocks = 0, lateBlocks = 0;
    double firstCpuSeconds = 0.0, othersCpuSeconds = 0.0;
};

/** One bundle under test (or, without instances, the floor: the same loop with no plug-in call)
    and what was measured of it. */
struct Subject
{
    juce::File bundle;
    std::vector<std::unique_ptr<juce::AudioPluginInstance>> instances;
    Measurements run;        // as asked: every instance in turn in each block, paced or not
    Measurements backToBack; // the first instance alone, blocks back to back
    int noisePosition = 0;

    bool isFloor() const noexcept { return instances.empty(); }
};

/** The tracks' buffers, the looped noise that feeds them and the pace of the blocks. */
struct Session
{
    const juce::AudioBuffer<float>& noise;
    std::vector<juce::AudioBuffer<float>>& tracks;
    double deadlineSeconds;
};

/** Runs `numBlocks` blocks in which the first `count` instances of the subject process one block
    each in turn, each on a track buffer of its own filled from the looped noise, as a host does
    for `count` tracks (the floor does the same with no call). Paced, each block starts no earlier
    than its time on the wall clock, as an audio interface's callback would. Notes the worst
    block and the late ones into `measurements` when given, and returns the thread CPU time of the
    calls, per instance. */
double runBlocks (Subject& subject, const Session& session, int count, juce::int64 numBlocks, bool paced, Measurements* measurements)
{
    using Clock = std::chrono::steady_clock;
    const auto period = std::chrono::duration_cast<Clock::duration> (std::chrono::duration<double> (session.deadlineSeconds));
    const int length = session.tracks.front().getNumSamples();
    const int channels = session.tracks.front().getNumChannels();
    const int noiseLength = session.noise.getNumSamples();
    // Each track plays the noise from a point of its own.
    const int trackOffset = std::max (1, (noiseLength - length) / std::max (1, count));

    juce::MidiBuffer midi;
    double cpuSeconds = 0.0;
    auto blockStart = Clock::now();
    for (juce::int64 b = 0; b < numBlocks; ++b)
    {
        if (paced)
        {
            const auto now = Clock::now();
            if (now < blockStart)
                std::this_thread::sleep_until (blockStart);
            else if (now - blockStart > period)
                blockStart = now; // more than a block behind: start again from now, as after a dropout
        }

        if (subject.noisePosition + length > noiseLength)
            subject.noisePosition = 0;

        double blockWallSeconds = 0.0;
        for (int i = 0; i < count; ++i)
        {
            auto& track = session.tracks[(size_t) i];
            const int from = (subject.noisePosition + i * trackOffset) % std::max (1, noiseLength - length + 1);
            for (int c = 0; c < channels; ++c)
                track.copyFrom (c, 0, session.noise, c, from, length);

            const auto wallStart = Clock::now();
            const auto cpuStart = threadCpuSeconds();
            if (! subject.isFloor())
                subject.instances[(size_t) i]->processBlock (track, midi);
            const auto spent = threadCpuSeconds() - cpuStart;
            cpuSeconds += spent;
            if (measurements != nullptr)
                (i == 0 ? measurements->firstCpuSeconds : measurements->othersCpuSeconds) += spent;
            blockWallSeconds += std::chrono::duration<double> (Clock::now() - wallStart).count();
        }
        subject.noisePosition += length;
        blockStart += period;

        if (measurements != nullptr)
        {
            measurements->worstBlockSeconds = std::max (measurements->worstBlockSeconds, blockWallSeconds);
            measurements->lateBlocks += blockWallSeconds > session.deadlineSeconds ? 1 : 0;
            ++measurements->measuredBlocks;
        }
    }
    return cpuSeconds / count;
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

std::string ratio (double b, double a)
{
    return a > 0.0 ? fixed (b / a, 3) : std::string ("n/a");
}

std::unique_ptr<juce::AudioPluginInstance> loadInstance (const juce::File& bundle, const BenchOptions& options, juce::String& error)
{
    auto plugin = host::loadPlugin (bundle, options.sampleRate, options.blockSize, error).instance;
    if (plugin == nullptr)
    {
        // Hosts open Contents/<architecture>/<bundle name>.so: a renamed bundle no longer loads.
        const auto library = bundle.getFileNameWithoutExtension() + ".so";
        if (bundle.getChildFile ("Contents").findChildFiles (juce::File::findFiles, true, library).isEmpty())
            error << " (" << bundle.getFullPathName() << " has no Contents/*/" << library
                  << ": a bundle's shared object must carry the bundle's name)";
        return {};
    }

    const auto set = options.mono ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    if (! plugin->setBusesLayout (layout))
    {
        error = bundle.getFullPathName() + " refused the " + set.getDescription() + " layout";
        return {};
    }
    plugin->setNonRealtime (false);
    plugin->prepareToPlay (options.sampleRate, options.blockSize);
    return plugin;
}

bool loadSubject (const juce::String& path, const BenchOptions& options, Subject& subject, juce::String& error)
{
    subject.bundle = host::findBundle (path, error);
    if (subject.bundle == juce::File())
        return false;

    for (int i = 0; i < options.instances; ++i)
    {
        auto plugin = loadInstance (subject.bundle, options, error);
        if (plugin == nullptr)
            return false;
        subject.instances.push_back (std::move (plugin));
    }
    return true;
}

/** B / A round by round: a round runs both bundles within moments of each other, so its ratio
    is spared the machine's slower drifts that the medians of each bundle still carry. */
std::string ratiosByRound (const std::vector<double>& bPerRound, const std::vector<double>& aPerRound)
{
    std::vector<double> ratios;
    int bCheaper = 0;
    for (size_t round = 0; round < std::min (aPerRound.size(), bPerRound.size()); ++round)
        if (aPerRound[round] > 0.0)
        {
            ratios.push_back (bPerRound[round] / aPerRound[round]);
            bCheaper += bPerRound[round] < aPerRound[round] ? 1 : 0;
        }
    if (ratios.empty())
        return "n/a";
    const auto [lowest, highest] = std::minmax_element (ratios.begin(), ratios.end());
    return "cpu median " + fixed (median (ratios), 3) + " (" + fixed (*lowest, 3) + " to " + fixed (*highest, 3) + "), B cheaper in "
           + std::to_string (bCheaper) + " of " + std::to_string (ratios.size()) + " rounds";
}

std::string percentRange (const std::vector<double>& perRound)
{
    const auto [lowest, highest] = std::minmax_element (perRound.begin(), perRound.end());
    return fixed (median (perRound), 3) + " % of one core (median of " + std::to_string (perRound.size()) + " rounds, "
           + fixed (*lowest, 3) + " to " + fixed (*highest, 3) + ")";
}

void printSubject (const juce::String& label, const Subject& subject, const Subject& floor, const BenchOptions& options)
{
    const auto cpuPercent = median (subject.run.cpuPercentPerRound);
    const auto deadlineSeconds = options.blockSize / options.sampleRate;
    const auto worst = subject.run.worstBlockSeconds;
    std::cout << label << subject.bundle.getFullPathName() << "\n"
              << "  cpu:                " << percentRange (subject.run.cpuPercentPerRound) << "\n"
              << "  above the floor:    " << fixed (cpuPercent - median (floor.run.cpuPercentPerRound), 3) << " % of one core\n";
    if (options.instances > 1)
    {
        // The first instance of a block finds the code and whatever the instances share as the
        // previous block left them; the others find them as the instance before left them.
        const auto& run = subject.run;
        const auto blocksSeconds = (double) run.measuredBlocks * deadlineSeconds;
        const auto first = blocksSeconds > 0.0 ? 100.0 * run.firstCpuSeconds / blocksSeconds : 0.0;
        const auto others = blocksSeconds > 0.0 ? 100.0 * run.othersCpuSeconds / (blocksSeconds * (options.instances - 1)) : 0.0;
        std::cout << "  all instances:      " << fixed (cpuPercent * options.instances, 3) << " % of one core (" << options.instances
                  << " in turn)\n"
                  << "  by position:        " << fixed (first, 3) << " % of one core the first in each block, " << fixed (others, 3)
                  << " % each of the others, " << ratio (first, others) << " times as much (means of all rounds)\n";
    }
    if (options.differsFromBackToBack())
    {
        const auto alone = median (subject.backToBack.cpuPercentPerRound);
        const auto floorAlone = median (floor.backToBack.cpuPercentPerRound);
        std::cout << "  back to back:       " << percentRange (subject.backToBack.cpuPercentPerRound) << ", one instance unpaced\n"
                  << "  against that:       " << ratio (cpuPercent, alone) << " times as much per instance ("
                  << ratio (cpuPercent - median (floor.run.cpuPercentPerRound), alone - floorAlone) << " above the floors)\n";
    }
    std::cout << "  worst block:        " << fixed (worst * 1000.0, 3) << " ms of " << fixed (deadlineSeconds * 1000.0, 3)
              << " ms (" << fixed (100.0 * worst / deadlineSeconds, 1) << " % of its deadline, " << subject.run.lateBlocks << " of "
              << subject.run.measuredBlocks << " blocks late)\n"
              << "  instances per core: " << (cpuPercent > 0.0 ? fixed (100.0 / cpuPercent, 1) : std::string ("unbounded")) << "\n";
}

std::string describeRun (const BenchOptions& options, double measuredSeconds)
{
    std::ostringstream text;
    text << options.sampleRate << " Hz, " << options.blockSize << "-sample blocks, " << (options.mono ? "mono" : "stereo")
         << ", pink noise at -18 dBFS; " << fixed (measuredSeconds, 2) << " s of audio per plug-in in " << options.rounds
         << " rounds on one audio thread" << (options.paced ? ", each block at its time on the wall clock" : ", blocks back to back");
    if (options.instances > 1)
        text << "; " << options.instances << " instances of each plug-in in turn in every block, cpu per instance";
    return text.str();
}
} // namespace

namespace commands
{
const char* benchUsage()
{
    return "  orvane bench [--plugin <A.vst3> [<B.vst3>]] [--seconds <s>] [--rate <Hz>] [--block <samples>]\n"
           "               [--mono] [--rounds <n>] [--paced] [--instances <n>]\n"
           "\n"
           "bench processes <s> seconds (default 20) of pink noise at -18 dBFS at <Hz> (default 48000) in\n"
           "blocks of <samples> (default 512), stereo unless --mono, through the plug-in on an audio thread,\n"
           "and prints that thread's CPU time per second of audio (% of one core, the median of <n> rounds,\n"
           "default 10), the worst block's time against its deadline and the instances one core could run.\n"
           "With two bundles the rounds alternate between them and the ratio B / A is printed, of the\n"
           "medians and round by round (each round runs both within moments of each other).\n"
           "\n"
           "--paced issues each block at its time on the wall clock, as an audio interface does, instead\n"
           "of back to back (the run then takes its seconds of audio in real time for each plug-in and for\n"
           "the floor). --instances <n> (default 1, up to 256) loads n instances of each plug-in and\n"
           "processes them in turn in every block, each on a buffer of its own, as a session with n tracks;\n"
           "cpu is then per instance, and \"by position\" splits it into the first instance of each block\n"
           "and each of the others. Either way the first instance alone, back to back, is measured in\n"
           "the same rounds and the run's cost is given against it. The floor is the same loop, clocks\n"
           "and buffer copies included, without calling a plug-in; \"above the floor\" subtracts it.\n";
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

    // The bundles, then the floor, which has no instance.
    std::vector<Subject> subjects ((size_t) options.plugins.size() + 1);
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
        std::vector<juce::AudioBuffer<float>> tracks ((size_t) options.instances, juce::AudioBuffer<float> (channels, options.blockSize));
        const Session session { noise, tracks, deadlineSeconds };
        for (auto& subject : subjects)
            runBlocks (subject, session, options.instances, warmUpBlocks, false, nullptr);

        for (int round = 0; round < options.rounds; ++round)
            for (size_t k = 0; k < subjects.size(); ++k)
            {
                auto& subject = subjects[round % 2 == 0 ? k : subjects.size() - 1 - k];
                const auto cpuSeconds = runBlocks (subject, session, options.instances, blocksPerRound, options.paced, &subject.run);
                subject.run.cpuPercentPerRound.push_back (100.0 * cpuSeconds / roundSeconds);

                if (options.differsFromBackToBack())
                {
                    // A few blocks first, so that the measured ones find the instance as warm as
                    // one running alone would.
                    runBlocks (subject, session, 1, 8, false, nullptr);
                    const auto aloneSeconds = runBlocks (subject, session, 1, blocksPerRound, false, &subject.backToBack);
                    subject.backToBack.cpuPercentPerRound.push_back (100.0 * aloneSeconds / roundSeconds);
                }
            }
    });
    audio.join();

    for (auto& subject : subjects)
        for (auto& instance : subject.instances)
            instance->releaseResources();

    const auto& floor = subjects.back();
    std::cout << "bench:                " << describeRun (options, roundSeconds * options.rounds) << "\n"
              << "floor:                " << percentRange (floor.run.cpuPercentPerRound)
              << ", the same loop without calling a plug-in\n";
    if (subjects.size() == 2)
        printSubject ("plug-in:              ", subjects[0], floor, options);
    else
    {
        const auto& a = subjects[0];
        const auto& b = subjects[1];
        printSubject ("A:                    ", a, floor, options);
        printSubject ("B:                    ", b, floor, options);
        const auto floorPercent = median (floor.run.cpuPercentPerRound);
        const auto aPercent = median (a.run.cpuPercentPerRound);
        const auto bPercent = median (b.run.cpuPercentPerRound);
        std::cout << "B / A:                cpu " << ratio (bPercent, aPercent) << ", worst block "
                  << ratio (b.run.worstBlockSeconds, a.run.worstBlockSeconds) << ", above the floor "
                  << ratio (bPercent - floorPercent, aPercent - floorPercent);
        if (options.differsFromBackToBack())
            std::cout << ", back to back " << ratio (median (b.backToBack.cpuPercentPerRound), median (a.backToBack.cpuPercentPerRound));
        std::cout << "\n"
                  << "B / A by round:       " << ratiosByRound (b.run.cpuPercentPerRound, a.run.cpuPercentPerRound) << "\n";
    }
    return 0;
}
} // namespace commands
