/*
 * Implements the render command. It parses the options and opens the input, which is either a
 * sound file or a test signal generated in memory at 48 kHz. It then loads and prepares the
 * plug-in and lets host::renderAligned pull blocks through the source lambda and hand
 * latency-aligned input and output blocks to the sink lambda. The sink writes the output, feeds
 * RenderMeters and, at every report interval, adds a point to RenderReport. Only after rendering
 * ends without error are the report files drawn into temporaries, the output committed, the
 * summary printed and the report files committed. Command-line mistakes exit with 2, every other
 * failure with 1.
 */
#include "RenderCommand.h"

#include "../host/AlignedRender.h"
#include "../host/HostedPlugin.h"
#include "../host/TestSignal.h"
#include "CommandLine.h"
#include "InterruptionGuard.h"
#include "PendingFile.h"
#include "ProgressBar.h"
#include "R128Meter.h"
#include "RenderReport.h"
#include "ReportFiles.h"
#include "SignalAnalysis.h"
#include "SoundFileReader.h"
#include "SoundFileWriter.h"

#include <iostream>
#include <cmath>
#include <optional>
#include <tuple>

namespace commands
{
namespace
{
// Rate of the built-in test signal and RenderInput's default sampleRate, so without an input file
// the plug-in is loaded and prepared at this rate.
constexpr double testSignalSampleRate = 48000.0;

struct RenderOptions
{
    // levelText and timeText stay as typed so checkControls and setAndPrepare can hand the plug-in
    // the text itself; an empty string leaves that control untouched.
    juce::String input, output = "orvane-render.wav", plugin, levelText, timeText;
    bool bypass = false;
    // bits 0 leaves the sample format to SoundFileWriter::chooseFormat; maxBlockSize is the
    // largest block announced to the plug-in at preparation, blockSize the one actually sent.
    int blockSize = 512, maxBlockSize = 512, bits = 0;
    // 0 means the default length, defaultTestSignalSeconds.
    double testSignalSeconds = 0.0;
    ReportFiles files;
};

// The built-in test signal is made in memory, so its length has a ceiling (5 min: 115 MB).
constexpr double longestTestSignalSeconds = 300.0;
constexpr double defaultTestSignalSeconds = 8.0;

// Fills options from args, or returns false with the message in error; each number is
// range-checked here before render uses it.
bool parseRenderOptions (const juce::StringArray& args, RenderOptions& options, juce::String& error)
{
    CommandLine line;
    auto valueOptions = ReportFiles::valueOptions();
    valueOptions.addArray ({"--plugin", "--output", "-o", "--level", "--time", "--bits", "--block", "--max-block", "--seconds"});
    if (! line.parse (args, valueOptions, {"--bypass"}, error))
        return false;

    options.plugin = line.get ("--plugin");
    // --output wins over -o, and either wins over the default orvane-render.wav.
    options.output = line.get ("--output", line.get ("-o", options.output));
    options.levelText = line.get ("--level");
    options.timeText = line.get ("--time");
    options.bypass = line.has ("--bypass");

    // More than one free word is refused. With none, words[0] yields JUCE's empty string for an
    // out-of-range index, which RenderInput::open takes as the request for the test signal.
    if (line.getWords().size() > 1)
        return error = "render takes one input file, not " + line.getWords().joinIntoString (" "), false;
    options.input = line.getWords()[0];

    // maxBlock starts at -1 so that, without --max-block, it falls back to blockSize below.
    double bits = 0, block = options.blockSize, maxBlock = -1;
    // The range check lets 16..32 through, and the % 8 test narrows that to 16, 24 or 32. For
    // example, --bits 20 gives 20 % 8 = 4 and is refused. Either failure replaces error with this
    // one message.
    if (! line.getNumber ("--bits", 16, 32, true, bits, error) || (line.has ("--bits") && (int) bits % 8 != 0))
        return error = "--bits must be 16, 24 or 32, not " + line.get ("--bits"), false;
    if (! line.getNumber ("--block", 1, 65536, true, block, error) || ! line.getNumber ("--max-block", 1, 65536, true, maxBlock, error)
        || ! line.getNumber ("--seconds", 1, longestTestSignalSeconds, false, options.testSignalSeconds, error))
        return false;
    options.bits = (int) bits;
    options.blockSize = (int) block;
    // Example: --block 256 without --max-block gives maxBlockSize 256.
    options.maxBlockSize = maxBlock > 0 ? (int) maxBlock : options.blockSize;

    // --seconds only shapes the test signal, so giving it together with an input file is refused
    // rather than ignored.
    if (line.has ("--seconds") && options.input.isNotEmpty())
        return error = "--seconds sets the length of the built-in test signal, not of an input file", false;
    // Two signals (input and output); ReportFiles::parse narrows the scope's default width only
    // for one.
    return options.files.parse (line, 2, error);
}

// A failure of files, plug-in or rendering rather than of the command line: exit code 1.
int fail (const juce::String& error)
{
    std::cerr << "orvane: " << error << "\n";
    return 1;
}

/** A mistake in the command line itself: exit code 2. */
int refuse (const juce::String& error)
{
    std::cerr << "orvane: " << error << "\n";
    return 2;
}

/** What the render reads: a file, or the built-in test signal in memory. */
struct RenderInput
{
    // Used only when fromFile is true.
    SoundFileReader reader;
    juce::AudioBuffer<float> testSignal;
    bool fromFile = false;
    // These defaults describe the test signal; read copies channels 0 and 1 of it. open overwrites
    // both fields for a file.
    int channels = 2;
    double sampleRate = testSignalSampleRate;
    // Length handed to the progress bar and the writer: the test signal's sample count, or
    // whatever the reader announces.
    juce::int64 announcedLength = -1;
    // Read position inside testSignal.
    int testSignalRead = 0;

    // Opens options.input or, when it is empty, generates the test signal. For a file, channels
    // and sampleRate are set before they are checked, so after a refusal they hold the rejected
    // values.
    bool open (const RenderOptions& options, const juce::File& file, juce::String& error)
    {
        if (options.input.isEmpty())
        {
            // Uses --seconds if given, else 8 s; at 48 kHz the default is 384000 samples per
            // channel.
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
        // Refuses more than two channels, and any rate outside 8 to 384 kHz, naming the file.
        if (channels > 2)
            return error = file.getFileName() + " has " + juce::String (channels) + " channels; Orvane takes mono or stereo", false;
        if (sampleRate < 8000.0 || sampleRate > 384000.0)
            return error = file.getFileName() + " has a sample rate of " + juce::String (sampleRate) + " Hz; Orvane takes 8 to 384 kHz", false;
        return true;
    }

    // Writes up to maxSamples into block from startSample on and returns the count. The test
    // signal returns 0 once it is used up. The render's source lambda treats a negative count from
    // the file reader as an error.
    int read (juce::AudioBuffer<float>& block, int startSample, int maxSamples)
    {
        if (fromFile)
            return reader.read (block, startSample, maxSamples);

        // Example: with 100 samples left and maxSamples 512, count is 100, and the next call
        // returns 0.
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

/** Loudness, mono fold-down and correlation of input and output, of what Orvane adds (for the
    report) and their vectorscope (for the scope), fed with aligned blocks. */
struct RenderMeters
{
    // difference is sized to blockSize because add fills it from index 0 with one slice at a time.
    RenderMeters (int channels, double sampleRate, int blockSize, const ReportFiles& files) :
        input (channels, sampleRate), output (channels, sampleRate), difference (channels, blockSize),
        scope ({"input", "output"}), withScope (files.wantsScope())
    {
        // The meter of what Orvane adds exists only when files.wantsReport() is true; render
        // relies on this same condition when it dereferences added at each report point.
        if (files.wantsReport())
            added.emplace (channels, sampleRate);
    }

    // Feeds the aligned in and out buffers from startSample on. numSamples must not exceed the
    // blockSize that difference was sized with.
    void add (const juce::AudioBuffer<float>& in, const juce::AudioBuffer<float>& out, int startSample, int numSamples)
    {
        input.add (in, startSample, numSamples);
        output.add (out, startSample, numSamples);
        if (withScope)
            scope.add ({&in, &out}, startSample, numSamples);
        if (! added)
            return;
        // difference = out - in per channel; for example, out 0.5 and in 0.4 give 0.1, so the
        // added meter hears only what the plug-in changed.
        for (int c = 0; c < in.getNumChannels(); ++c)
        {
            difference.copyFrom (c, 0, out, c, startSample, numSamples);
            difference.addFrom (c, 0, in, c, startSample, numSamples, -1.0f);
        }
        added->add (difference, 0, numSamples);
    }

    // Input first, then output, matching the names {"input", "output"} given to the report and the
    // scope.
    std::vector<const SignalAnalysis*> signals() const { return {&input, &output}; }

    SignalAnalysis input, output;
    std::optional<R128Meter> added;
    juce::AudioBuffer<float> difference;
    Vectorscope scope;
    bool withScope;
};

/** Loads the bundle for the input's rate; nullptr with the reason in `error`. */
std::unique_ptr<juce::AudioPluginInstance> load (const RenderOptions& options, const RenderInput& input, juce::String& error)
{
    // findBundle signals failure by an empty File, with the reason already in error.
    const auto bundle = host::findBundle (options.plugin, error);
    if (bundle == juce::File())
        return {};
    // Loaded at the input's rate and with maxBlockSize, the largest block it will be sent.
    return host::loadPlugin (bundle, input.sampleRate, options.maxBlockSize, error).instance;
}

/** --level and --time against the ranges the plug-in itself gives: a producer who typed
    --level 100 meant something else, and clamping it would hide that. */
bool checkControls (juce::AudioPluginInstance& plugin, const RenderOptions& options, juce::String& error)
{
    // Checks --level and then --time, each only if given. The first problem stops the loop with a
    // message such as "--level 100 " followed by the plug-in's reason.
    for (const auto& [option, id, text] : {std::tuple{"--level", "level", options.levelText}, std::tuple{"--time", "time", options.timeText}})
        if (text.isNotEmpty())
            if (const auto problem = host::checkParameterText (plugin, id, text); problem.isNotEmpty())
                return error = juce::String (option) + " " + text + " " + problem, false;
    return true;
}

/** Sets the parameters from the command line and prepares the plug-in for the input's layout
    and rate; the latency it reports, or -1 with the reason in `error`. */
int setAndPrepare (juce::AudioPluginInstance& plugin, const RenderOptions& options, const RenderInput& input, juce::String& error)
{
    // Short-circuits in the order level, time, bypass: the first call that fails skips the rest
    // and returns -1, with error left by setParameterFromText.
    if ((options.levelText.isNotEmpty() && ! host::setParameterFromText (plugin, "level", options.levelText, error))
        || (options.timeText.isNotEmpty() && ! host::setParameterFromText (plugin, "time", options.timeText, error))
        || (options.bypass && ! host::setParameterFromText (plugin, "bypass", "1", error)))
        return -1;
    // Preparation comes after the parameters are set; its result is the latency in samples, or
    // negative on failure.
    return host::prepareForRendering (plugin, input.channels, input.sampleRate, options.maxBlockSize, error);
}

/** One line on what Orvane did to the mono fold-down and the correlation, input against output. */
juce::String describeMonoChange (const SignalAnalysis& input, const SignalAnalysis& output)
{
    // NaN on either side means silence and is tested first, since no comparison can be made from
    // it.
    const auto inLoss = input.getMonoLossLu(), outLoss = output.getMonoLossLu();
    if (std::isnan (inLoss) || std::isnan (outLoss))
        return "nothing to compare: silence";

    juce::String text;
    // A positive change means the output loses more in mono than the input.
    const auto change = outLoss - inLoss;
    // An infinite loss on either side makes the difference meaningless (inf - inf is NaN), so both
    // losses are printed as they stand. Otherwise, for example, 0.12 LU in and 0.15 LU out give
    // "Orvane adds 0.03 LU of loss in mono".
    if (std::isinf (inLoss) || std::isinf (outLoss))
        text = "in mono the input loses " + SignalAnalysis::formatLoss (inLoss) + ", the output " + SignalAnalysis::formatLoss (outLoss);
    // Two decimals: at its usual settings Orvane moves the loss by hundredths of an LU.
    else if (std::abs (change) < 0.005)
        text = "Orvane leaves the loss in mono as it was (" + juce::String (inLoss, 2) + " LU)";
    else
        text = "Orvane " + juce::String (change > 0.0 ? "adds " : "takes off ") + juce::String (std::abs (change), 2) + " LU of loss in mono ("
               + juce::String (inLoss, 2) + " LU in, " + juce::String (outLoss, 2) + " LU out)";

    const auto& inCorrelation = input.getCorrelation();
    const auto& outCorrelation = output.getCorrelation();
    text << "; correlation " << PhaseCorrelation::format (inCorrelation.getWholeCorrelation()) << " in, "
         << PhaseCorrelation::format (outCorrelation.getWholeCorrelation()) << " out";
    // Seconds the output spends below zero correlation minus the input's. Below 0.05 s the
    // one-decimal figure would read 0.0, so the clause is dropped. For example, 1.2 s in and 1.5 s
    // out print "below 0 for 0.3 s longer".
    const auto moreBelowZero = outCorrelation.getSecondsBelowZero() - inCorrelation.getSecondsBelowZero();
    if (std::abs (moreBelowZero) >= 0.05)
        text << ", below 0 for " << juce::String (std::abs (moreBelowZero), 1) << " s " << (moreBelowZero > 0.0 ? "longer" : "less");
    return text;
}

void printSummary (const RenderOptions& options, const RenderInput& input, const juce::File& outputFile, int format,
                   juce::int64 rendered, int latency, const RenderMeters& meters, juce::int64 clippedSamples)
{
    // Example: 441000 samples at 44100 Hz print as 10.00 s.
    const auto seconds = (double) rendered / input.sampleRate;
    const auto& in = meters.input;
    const auto& out = meters.output;
    std::cout << "input:      " << input.describe (options) << ", " << input.channels << (input.channels == 1 ? " channel, " : " channels, ")
              << input.sampleRate << " Hz, " << juce::String (seconds, 2) << " s\n"
              << "output:     " << outputFile.getFullPathName() << " (" << SoundFileWriter::describeFormat (format)
              << ", latency removed, " << rendered << " samples)\n"
              << "latency:    " << latency << " samples\n"
              << "loudness:   input short-term " << R128Meter::format (in.getLoudness().getShortTermLufs()) << ", integrated "
              << R128Meter::format (in.getLoudness().getIntegratedLufs()) << "\n"
              << "            output short-term " << R128Meter::format (out.getLoudness().getShortTermLufs()) << ", integrated "
              << R128Meter::format (out.getLoudness().getIntegratedLufs()) << "\n";
    // A mono input has no fold-down or correlation, so one line replaces the four stereo lines.
    if (! in.isStereo())
        std::cout << "mono:       the input is mono: no fold-down or phase correlation to measure\n";
    else
        std::cout << "mono:       input " << in.describeMono() << "\n"
                  << "            output " << out.describeMono() << "\n"
                  << "phase:      input " << in.describeCorrelation() << "\n"
                  << "            output " << out.describeCorrelation() << "\n"
                  << "mono check: " << describeMonoChange (in, out) << "\n";
    // Printed only when the writer reports clipped samples.
    if (clippedSamples > 0)
        std::cout << "clipped:    " << clippedSamples << " samples over full scale were clipped for the integer format\n";
}
} // namespace

const char* renderUsage()
{
    return "  orvane render [<input>] [-o|--output <out.wav|.aiff|.flac>] [--bits 16|24|32] [--level <dB>] [--time <ms>]\n"
           "                [--bypass] [--block <samples>] [--max-block <samples>] [--seconds <s>] [--plugin <Orvane.vst3>]\n"
           "                [--report <report.png>] [--report-size <w>x<h>] [--report-data <report.tsv>]\n"
           "                [--scope <scope.png>] [--scope-size <w>x<h>] [--scope-data <scope.tsv>]\n"
           "\n"
           "render streams <input> (mono or stereo WAV, AIFF, FLAC, Ogg Vorbis, Opus, MP3, any length) or,\n"
           "without one, a built-in test signal (--seconds long, default 8) through the plug-in and writes\n"
           "the output aligned with the input and exactly as long (latency removed, tail flushed), by the\n"
           "output's extension: WAV (32-bit float unless --bits 16 or 24), AIFF or FLAC (24-bit unless\n"
           "--bits 16), under a temporary name until it is complete. --level\n"
           "(-36 to -14 dB) and --time (10 to 300 ms) set the plug-in's controls. Blocks of --block\n"
           "samples are sent after announcing --max-block (default: --block) as the largest at preparation.\n"
           "It prints the loudness (EBU R128) of input and output and, for stereo, how much of it each\n"
           "loses in mono (the fold-down (L+R)/2) and the phase correlation of its channels: over the\n"
           "whole file and the lowest over 400 ms, with when, and how long it stays below 0.\n";
}

// Returns 0 on success, 1 through fail, 2 through refuse.
int render (const juce::StringArray& args)
{
    RenderOptions options;
    juce::String error;
    if (! parseRenderOptions (args, options, error))
        return refuse (error);

    // Paths are resolved against the working directory; juce::File::getChildFile keeps absolute
    // paths as given.
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    const auto outputFile = cwd.getChildFile (options.output);
    // chooseFormat returns 0, with the reason in error, for an output it cannot write; that counts
    // as a command-line mistake.
    const auto format = SoundFileWriter::chooseFormat (outputFile, options.bits, error);
    if (format == 0)
        return refuse (error);

    RenderInput input;
    // No input gives an empty File; input.open then ignores it and makes the test signal.
    const auto inputFile = options.input.isEmpty() ? juce::File() : cwd.getChildFile (options.input);
    if (! input.open (options, inputFile, error))
        return fail (error);
    // The input, output and report paths are checked against each other by checkDistinctFiles
    // before any file is created.
    auto files = options.files.listFiles();
    files.insert (files.begin(), {{"input", inputFile}, {"output", outputFile}});
    if (! checkDistinctFiles (files, error))
        return fail (error);

    // From the moment the first temporary file exists, Ctrl-C must end in the clean-up below.
    InterruptionGuard interruption;
    // Report files are reserved before the plug-in loads, so a missing gnuplot or a scope asked of
    // a mono input fails before any rendering. The name passed in is used only in that message.
    if (! options.files.open (input.channels == 2, input.fromFile ? inputFile.getFileName() : juce::String ("the input"), error))
        return fail (error);

    auto instance = load (options, input, error);
    if (instance == nullptr)
        return fail (error);
    auto& plugin = *instance;
    // A control value the plug-in rejects is a command-line mistake, hence exit 2.
    if (! checkControls (plugin, options, error))
        return refuse (error);
    // Passed on to renderAligned, which removes this delay from the output.
    const auto latency = setAndPrepare (plugin, options, input, error);
    if (latency < 0)
        return fail (error);

    SoundFileWriter writer;
    // The writer takes the input's rate, channel count and announced length.
    if (! writer.open (outputFile, input.sampleRate, input.channels, format, input.announcedLength, error))
        return fail (error);

    RenderMeters meters (input.channels, input.sampleRate, options.blockSize, options.files);
    RenderReport report ({"input", "output"}, input.channels == 2);
    // Points fall on the ends of the correlation's windows, so the meters are fed up to each one.
    const auto pointInterval = (juce::int64) std::llround (RenderReport::pointIntervalSeconds * input.sampleRate);
    // pointInterval is the report interval in samples, rounded; for example, 0.1 s at 44100 Hz
    // gives 4410. written counts aligned samples handed to the sink so far, and nextPoint is the
    // sample at which the next report point falls.
    juce::int64 written = 0, nextPoint = pointInterval;

    juce::int64 rendered = 0;
    {
        // The progress bar lives only in this block, so it is destroyed before releaseResources
        // and the summary.
        ProgressBar progress ("rendering", input.announcedLength, input.sampleRate);

        // Pulls the next input block; a negative count stops the render, with the reader's
        // explanation put into error.
        const auto source = [&] (juce::AudioBuffer<float>& block, int startSample, int maxSamples)
        {
            const auto got = input.read (block, startSample, maxSamples);
            if (got < 0)
                error = input.reader.findIncompleteness();
            return got;
        };

        // Receives each aligned pair of input and output blocks; returning false with error set
        // ends the render.
        const auto sink = [&] (const juce::AudioBuffer<float>& in, const juce::AudioBuffer<float>& out, int numSamples)
        {
            // Checked once per block, so Ctrl-C stops the render at the next block and the output
            // is never committed.
            if (InterruptionGuard::wasInterrupted())
                return error = "interrupted; " + outputFile.getFullPathName() + " was not written", false;
            if (! writer.write (out, numSamples, error))
                return false;

            // Splits the block at report points so each point sees the meters fed up to exactly
            // its sample. Example: with nextPoint 4410, written 4300 and a 512-sample block, the
            // meters get 110 samples, a point is added at 4410, then the remaining 402 are fed.
            for (int done = 0; done < numSamples;)
            {
                const auto count = (int) std::min ((juce::int64) (numSamples - done), nextPoint - written);
                meters.add (in, out, done, count);
                done += count;
                written += count;
                if (written == nextPoint)
                {
                    if (options.files.wantsReport())
                        report.add ((float) ((double) written / input.sampleRate), meters.signals(), &*meters.added);
                    nextPoint += pointInterval;
                }
            }
            progress.update (written);
            return true;
        };

        // rendered is the number of output samples per channel written, or negative on failure.
        rendered = host::renderAligned (plugin, input.channels, options.blockSize, latency, source, sink);
    }
    // Runs whether rendering succeeded or not.
    plugin.releaseResources();

    if (rendered < 0)
        return fail (error);
    // The reader can report an incomplete input even when rendering returned a count; in that case
    // nothing is committed.
    if (input.fromFile)
        if (const auto incomplete = input.reader.findIncompleteness(); incomplete.isNotEmpty())
            return fail (incomplete + "; " + outputFile.getFullPathName() + " was not written");

    // Everything is drawn and written before anything is committed: a failure leaves no file.
    const auto title = input.fromFile ? inputFile.getFileName() : juce::String ("built-in test signal");
    // Unlike at the report points, added is passed only if it exists.
    if (! options.files.write (report, meters.scope, title, meters.signals(), meters.added ? &*meters.added : nullptr, error))
        return fail (error);
    // The output is committed only after every report file has been written into its temporary.
    if (! writer.commit (error))
        return fail (error);
    // The summary follows the commit so the printed path already exists; report paths are printed
    // by options.files.commit after it.
    printSummary (options, input, outputFile, format, rendered, latency, meters, writer.getClippedSamples());
    if (! options.files.commit (error))
        return fail (error);
    return 0;
}
} // namespace commands
