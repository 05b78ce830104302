#include "RenderCommand.h"

#include "../host/AlignedRender.h"
#include "../host/HostedPlugin.h"
#include "../host/TestSignal.h"
#include "CommandLine.h"
#include "Gnuplot.h"
#include "InterruptionGuard.h"
#include "PendingFile.h"
#include "ProgressBar.h"
#include "R128Meter.h"
#include "RenderReport.h"
#include "SoundFileReader.h"
#include "SoundFileWriter.h"

#include <iostream>
#include <optional>

namespace commands
{
namespace
{
constexpr double testSignalSampleRate = 48000.0;

struct RenderOptions
{
    juce::String input, output = "orvane-render.wav", plugin, levelText, timeText, report, reportData;
    bool bypass = false;
    int blockSize = 512, maxBlockSize = 512, bits = 0, reportWidth = 1200, reportHeight = 600;
    double testSignalSeconds = 0.0;
};

// The built-in test signal is made in memory, so its length has a ceiling (5 min: 115 MB).
constexpr double longestTestSignalSeconds = 300.0;
constexpr double defaultTestSignalSeconds = 8.0;

bool parseRenderOptions (const juce::StringArray& args, RenderOptions& options, juce::String& error)
{
    CommandLine line;
    if (! line.parse (args, {"--plugin", "--output", "-o", "--level", "--time", "--report", "--report-data", "--bits", "--block", "--max-block", "--seconds", "--report-size"},
                      {"--bypass"}, error))
        return false;

    options.plugin = line.get ("--plugin");
    options.output = line.get ("--output", line.get ("-o", options.output));
    options.levelText = line.get ("--level");
    options.timeText = line.get ("--time");
    options.report = line.get ("--report");
    options.reportData = line.get ("--report-data");
    options.bypass = line.has ("--bypass");
    options.bits = line.get ("--bits", "0").getIntValue();
    options.blockSize = line.get ("--block", juce::String (options.blockSize)).getIntValue();
    options.maxBlockSize = line.get ("--max-block", juce::String (options.blockSize)).getIntValue();
    options.testSignalSeconds = line.get ("--seconds", "0").getDoubleValue();

    if (line.getWords().size() > 1)
        return error = "render takes one input file, not " + line.getWords().joinIntoString (" "), false;
    options.input = line.getWords()[0];

    if (line.has ("--bits") && options.bits != 16 && options.bits != 24 && options.bits != 32)
        return error = "--bits must be 16, 24 or 32", false;
    if (options.blockSize < 1 || options.blockSize > 65536)
        return error = "--block must be between 1 and 65536", false;
    if (options.maxBlockSize < 1 || options.maxBlockSize > 65536)
        return error = "--max-block must be between 1 and 65536", false;
    if (line.has ("--seconds") && ! (options.testSignalSeconds >= 1.0 && options.testSignalSeconds <= longestTestSignalSeconds))
        return error = "--seconds must be between 1 and " + juce::String (longestTestSignalSeconds, 0), false;
    if (line.has ("--seconds") && options.input.isNotEmpty())
        return error = "--seconds sets the length of the built-in test signal, not of an input file", false;
    if (line.has ("--report-size") && ! CommandLine::parseSize (line.get ("--report-size"), options.reportWidth, options.reportHeight))
        return error = "--report-size must be <width>x<height>, from 200x150 to 10000x10000", false;
    return true;
}

int fail (const juce::String& error)
{
    std::cerr << "orvane: " << error << "\n";
    return 1;
}

/** What the render reads: a file, or the built-in test signal in memory. */
struct RenderInput
{
    SoundFileReader reader;
    juce::AudioBuffer<float> testSignal;
    bool fromFile = false;
    int channels = 2;
    double sampleRate = testSignalSampleRate;
    juce::int64 announcedLength = -1;
    int testSignalRead = 0;

    bool open (const RenderOptions& options, const juce::File& file, juce::String& error)
    {
        if (options.input.isEmpty())
        {
            testSignal = host::makeDefaultTestSignal (testSignalSampleRate, options.testSignalSeconds > 0.0 ? options.testSignalSeconds
                                                                                                            : defaultTestSignalSeconds);
            announcedLength = testSignal.getNumSamples();
            return true;
        }

        fromFile = true;
        if (! reader.open (file, error))
            return false;
        channels = reader.getNumChannels();
        sampleRate = reader.getSampleRate();
        announcedLength = reader.getAnnouncedLength();
        if (channels > 2)
            return error = file.getFileName() + " has " + juce::String (channels) + " channels; Orvane takes mono or stereo", false;
        if (sampleRate < 8000.0 || sampleRate > 384000.0)
            return error = file.getFileName() + " has a sample rate of " + juce::String (sampleRate) + " Hz; Orvane takes 8 to 384 kHz", false;
        return true;
    }

    int read (juce::AudioBuffer<float>& block, int startSample, int maxSamples)
    {
        if (fromFile)
            return reader.read (block, startSample, maxSamples);

        const auto count = std::min (maxSamples, testSignal.getNumSamples() - testSignalRead);
        for (int c = 0; c < channels; ++c)
            block.copyFrom (c, startSample, testSignal, c, testSignalRead, count);
        testSignalRead += count;
        return count;
    }

    juce::String describe (const RenderOptions& options) const
    {
        return fromFile ? options.input + " (" + reader.describeFormat() + ")" : juce::String ("built-in test signal");
    }
};

/** Neither the output nor the report is the input file or the other one, under any spelling. */
bool checkDistinctFiles (const juce::File& input, const juce::File& output, const juce::File& report, juce::String& error)
{
    const auto same = [] (const juce::File& a, const juce::File& b)
    { return a != juce::File() && b != juce::File() && (a == b || isSameExistingFile (a, b)); };
    if (same (input, output))
        return error = "the output " + output.getFullPathName() + " is the input file itself; choose another name", false;
    if (same (input, report))
        return error = "the report " + report.getFullPathName() + " is the input file itself; choose another name", false;
    if (same (output, report))
        return error = "the report " + report.getFullPathName() + " and the output are the same file; choose another name", false;
    return true;
}

/** Loudness of input, output and (for the report) of what Orvane adds, fed with aligned blocks. */
struct RenderMeters
{
    RenderMeters (int channels, double sampleRate, int blockSize, bool withReport) :
        input (channels, sampleRate), output (channels, sampleRate), difference (channels, blockSize)
    {
        if (withReport)
            added.emplace (channels, sampleRate);
    }

    void add (const juce::AudioBuffer<float>& in, const juce::AudioBuffer<float>& out, int numSamples)
    {
        input.add (in, numSamples);
        output.add (out, numSamples);
        if (! added)
            return;
        for (int c = 0; c < in.getNumChannels(); ++c)
        {
            difference.copyFrom (c, 0, out, c, 0, numSamples);
            difference.addFrom (c, 0, in, c, 0, numSamples, -1.0f);
        }
        added->add (difference, numSamples);
    }

    R128Meter input, output;
    std::optional<R128Meter> added;
    juce::AudioBuffer<float> difference;
};

/** Loads the bundle, sets the parameters from the command line and prepares the plug-in for the
    input's layout and rate; nullptr with the reason in `error`. */
std::unique_ptr<juce::AudioPluginInstance> loadAndPrepare (const RenderOptions& options, const RenderInput& input, int& latency, juce::String& error)
{
    const auto bundle = host::findBundle (options.plugin, error);
    if (bundle == juce::File())
        return {};
    auto loaded = host::loadPlugin (bundle, input.sampleRate, options.maxBlockSize, error);
    if (loaded.instance == nullptr)
        return {};

    auto& plugin = *loaded.instance;
    if ((options.levelText.isNotEmpty() && ! host::setParameterFromText (plugin, "level", options.levelText, error)) || (options.timeText.isNotEmpty() && ! host::setParameterFromText (plugin, "time", options.timeText, error)) || (options.bypass && ! host::setParameterFromText (plugin, "bypass", "1", error)))
        return {};

    latency = host::prepareForRendering (plugin, input.channels, input.sampleRate, options.maxBlockSize, error);
    if (latency < 0)
        return {};
    return std::move (loaded.instance);
}

void printSummary (const RenderOptions& options, const RenderInput& input, const juce::File& outputFile, int format,
                   juce::int64 rendered, int latency, const RenderMeters& meters, juce::int64 clippedSamples)
{
    const auto seconds = (double) rendered / input.sampleRate;
    std::cout << "input:      " << input.describe (options) << ", " << input.channels << (input.channels == 1 ? " channel, " : " channels, ")
              << input.sampleRate << " Hz, " << juce::String (seconds, 2) << " s\n"
              << "output:     " << outputFile.getFullPathName() << " (" << SoundFileWriter::describeFormat (format)
              << ", latency removed, " << rendered << " samples)\n"
              << "latency:    " << latency << " samples\n"
              << "loudness:   input short-term " << R128Meter::format (meters.input.getShortTermLufs()) << ", integrated "
              << R128Meter::format (meters.input.getIntegratedLufs()) << "\n"
              << "            output short-term " << R128Meter::format (meters.output.getShortTermLufs()) << ", integrated "
              << R128Meter::format (meters.output.getIntegratedLufs()) << "\n";
    if (clippedSamples > 0)
        std::cout << "clipped:    " << clippedSamples << " samples over full scale were clipped for the integer format\n";
}

/** The report's data and picture, as asked for. */
bool writeReport (const RenderOptions& options, const RenderReport& report, const RenderMeters& meters, const juce::String& title,
                  juce::String& error)
{
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    if (options.reportData.isNotEmpty())
    {
        const auto dataFile = cwd.getChildFile (options.reportData);
        if (! dataFile.replaceWithText (report.toText(), false, false, "\n"))
            return error = "cannot write " + dataFile.getFullPathName(), false;
    }
    if (options.report.isNotEmpty())
    {
        const auto reportFile = cwd.getChildFile (options.report);
        const float integrated[3] = {(float) meters.input.getIntegratedLufs(), (float) meters.output.getIntegratedLufs(),
                                     (float) meters.added->getIntegratedLufs()};
        if (! report.draw (reportFile, options.reportWidth, options.reportHeight, title, integrated, error))
            return false;
        std::cout << "report:     " << reportFile.getFullPathName() << "\n";
    }
    return true;
}
} // namespace

const char* renderUsage()
{
    return "  orvane render [<input>] [--output <out.wav|.aiff|.flac>] [--bits 16|24|32] [--level <dB>] [--time <ms>]\n"
           "                [--bypass] [--block <samples>] [--max-block <samples>] [--seconds <s>] [--plugin <Orvane.vst3>]\n"
           "                [--report <report.png>] [--report-size <w>x<h>] [--report-data <report.tsv>]\n"
           "\n"
           "render streams <input> (mono or stereo WAV, AIFF, FLAC, Ogg Vorbis, Opus, MP3, any length) or,\n"
           "without one, a built-in test signal (--seconds long, default 8) through the plug-in and writes\n"
           "the output aligned with the input and exactly as long (latency removed, tail flushed), by the\n"
           "output's extension: WAV (32-bit float unless --bits 16 or 24), AIFF or FLAC (24-bit unless\n"
           "--bits 16), under a temporary name until it is complete. --report draws the short-term\n"
           "loudness of input, output and what Orvane adds over time (needs gnuplot). Blocks of --block\n"
           "samples are sent after announcing --max-block (default: --block) as the largest at preparation.\n";
}

int render (const juce::StringArray& args)
{
    RenderOptions options;
    juce::String error;
    if (! parseRenderOptions (args, options, error))
        return std::cerr << "orvane: " << error << "\n"
                         << renderUsage(),
               2;

    const auto cwd = juce::File::getCurrentWorkingDirectory();
    const auto outputFile = cwd.getChildFile (options.output);
    const auto reportFile = options.report.isEmpty() ? juce::File() : cwd.getChildFile (options.report);
    const auto format = SoundFileWriter::chooseFormat (outputFile, options.bits, error);
    if (format == 0)
        return fail (error);
    if (reportFile != juce::File() && Gnuplot::find (error) == juce::File())
        return fail (error);

    RenderInput input;
    const auto inputFile = options.input.isEmpty() ? juce::File() : cwd.getChildFile (options.input);
    if (! input.open (options, inputFile, error))
        return fail (error);
    if (! checkDistinctFiles (inputFile, outputFile, reportFile, error))
        return fail (error);

    int latency = 0;
    auto instance = loadAndPrepare (options, input, latency, error);
    if (instance == nullptr)
        return fail (error);
    auto& plugin = *instance;

    // From the moment the temporary file exists, Ctrl-C must end in the clean-up below.
    InterruptionGuard interruption;
    SoundFileWriter writer;
    if (! writer.open (outputFile, input.sampleRate, input.channels, format, input.announcedLength, error))
        return fail (error);

    const bool withReport = reportFile != juce::File() || options.reportData.isNotEmpty();
    RenderMeters meters (input.channels, input.sampleRate, options.blockSize, withReport);
    RenderReport report;
    const auto pointInterval = (juce::int64) std::llround (RenderReport::pointIntervalSeconds * input.sampleRate);
    juce::int64 written = 0, nextPoint = pointInterval;

    juce::int64 rendered = 0;
    {
        ProgressBar progress ("rendering", input.announcedLength, input.sampleRate);

        const auto source = [&] (juce::AudioBuffer<float>& block, int startSample, int maxSamples)
        {
            const auto got = input.read (block, startSample, maxSamples);
            if (got < 0)
                error = input.reader.findIncompleteness();
            return got;
        };

        const auto sink = [&] (const juce::AudioBuffer<float>& in, const juce::AudioBuffer<float>& out, int numSamples)
        {
            if (InterruptionGuard::wasInterrupted())
                return error = "interrupted; " + outputFile.getFullPathName() + " was not written", false;
            if (! writer.write (out, numSamples, error))
                return false;

            meters.add (in, out, numSamples);
            written += numSamples;
            for (; withReport && written >= nextPoint; nextPoint += pointInterval)
                report.add ({(float) ((double) nextPoint / input.sampleRate), (float) meters.input.getShortTermLufs(),
                             (float) meters.output.getShortTermLufs(), (float) meters.added->getShortTermLufs()});
            progress.update (written);
            return true;
        };

        rendered = host::renderAligned (plugin, input.channels, options.blockSize, latency, source, sink);
    }
    plugin.releaseResources();

    if (rendered < 0)
        return fail (error);
    if (input.fromFile)
        if (const auto incomplete = input.reader.findIncompleteness(); incomplete.isNotEmpty())
            return fail (incomplete + "; " + outputFile.getFullPathName() + " was not written");
    if (! writer.commit (error))
        return fail (error);

    printSummary (options, input, outputFile, format, rendered, latency, meters, writer.getClippedSamples());
    if (withReport && ! writeReport (options, report, meters, input.fromFile ? inputFile.getFileName() : juce::String ("built-in test signal"), error))
        return fail (error);
    return 0;
}
} // namespace commands
