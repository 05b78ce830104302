/*
 * Runs the analyze command: parses its arguments, opens the sound file, refuses more than two
 * channels and passes the input with the output paths to checkDistinctFiles. It then reads the
 * file in blocks into SignalAnalysis, and into Vectorscope and RenderReport when those pictures
 * are asked for. Last it writes the outputs, prints the summary and commits the files, in that
 * order. Exit code 2 means bad arguments; 1 means any failure after parsing, including an
 * interruption.
 */
#include "AnalyzeCommand.h"

#include "CommandLine.h"
#include "InterruptionGuard.h"
#include "ProgressBar.h"
#include "RenderReport.h"
#include "ReportFiles.h"
#include "SignalAnalysis.h"
#include "SoundFileReader.h"
#include "Vectorscope.h"

#include <iostream>

namespace commands
{
namespace
{
// Frames per read at most; a read is shortened so that it ends on a report point.
constexpr int blockSize = 4096;

struct AnalyzeOptions
{
    juce::String input;
    ReportFiles files;
};

// Expects exactly one positional word, the input file; ReportFiles parses the value options that
// follow.
bool parseAnalyzeOptions (const juce::StringArray& args, AnalyzeOptions& options, juce::String& error)
{
    CommandLine line;
    if (! line.parse (args, ReportFiles::valueOptions(), {}, error))
        return false;
    if (line.getWords().size() != 1)
        return error = line.getWords().isEmpty() ? juce::String ("analyze needs the file to read")
                                                 : "analyze takes one file, not " + line.getWords().joinIntoString (" "),
               false;
    options.input = line.getWords()[0];
    return options.files.parse (line, 1, error);
}

// Prefixes the message and hands back the exit code, so callers can write return fail (...).
int fail (const juce::String& error, int exitCode)
{
    std::cerr << "orvane: " << error << "\n";
    return exitCode;
}

void printSummary (const juce::File& file, const SoundFileReader& reader, juce::int64 samples, const SignalAnalysis& analysis)
{
    std::cout << "file:       " << file.getFullPathName() << " (" << reader.describeFormat() << "), " << reader.getNumChannels()
              << (reader.getNumChannels() == 1 ? " channel, " : " channels, ") << reader.getSampleRate() << " Hz, "
              << juce::String ((double) samples / reader.getSampleRate(), 2) << " s\n"
              << "loudness:   integrated " << R128Meter::format (analysis.getLoudness().getIntegratedLufs()) << "\n";
    if (! analysis.isStereo())
        std::cout << "mono:       the file is mono: no fold-down or phase correlation to measure\n";
    else
        std::cout << "mono:       " << analysis.describeMono() << "\n"
                  << "phase:      " << analysis.describeCorrelation() << "\n";
}
} // namespace

const char* analyzeUsage()
{
    return "  orvane analyze <file> [--report <report.png>] [--report-size <w>x<h>] [--report-data <report.tsv>]\n"
           "                [--scope <scope.png>] [--scope-size <w>x<h>] [--scope-data <scope.tsv>]\n"
           "\n"
           "analyze reads a mono or stereo file of any length (any format render reads) without the\n"
           "plug-in and prints its integrated loudness (EBU R128) and, for stereo, how much of it the\n"
           "mono fold-down (L+R)/2 loses and the phase correlation of its channels: over the whole file\n"
           "and the lowest over 400 ms, with when, and how long it stays below 0. For comparing masters.\n";
}

int analyze (const juce::StringArray& args)
{
    AnalyzeOptions options;
    juce::String error;
    if (! parseAnalyzeOptions (args, options, error))
        return fail (error, 2);

    // A relative input path is taken from the working directory.
    const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (options.input);
    SoundFileReader reader;
    if (! reader.open (file, error))
        return fail (error, 1);
    const auto channels = reader.getNumChannels();
    // Checked before any output is opened, so a multichannel file leaves nothing behind.
    if (channels > 2)
        return fail (file.getFileName() + " has " + juce::String (channels) + " channels; analyze takes mono or stereo", 1);
    auto files = options.files.listFiles();
    // The input goes first in the list, so checkDistinctFiles also compares it against every
    // output path.
    files.insert (files.begin(), {"input", file});
    if (! checkDistinctFiles (files, error))
        return fail (error, 1);

    // Installed before the outputs open; the read loop polls it once per block.
    InterruptionGuard interruption;
    if (! options.files.open (channels == 2, file.getFileName(), error))
        return fail (error, 1);

    SignalAnalysis analysis (channels, reader.getSampleRate());
    Vectorscope scope (juce::StringArray (file.getFileName()));
    RenderReport report (juce::StringArray (juce::String()), channels == 2);
    // Rounded to whole samples, so samples % pointInterval reaches exactly zero at each report
    // point.
    const auto pointInterval = (juce::int64) std::llround (RenderReport::pointIntervalSeconds * reader.getSampleRate());
    juce::AudioBuffer<float> block (channels, blockSize);
    juce::int64 samples = 0;
    {
        ProgressBar progress ("analysing", reader.getAnnouncedLength(), reader.getSampleRate());
        // Blocks end on the report's points, where the correlation's windows end too.
        for (;;)
        {
            if (InterruptionGuard::wasInterrupted())
                return fail ("interrupted", 1);
            // Asks only for what is left up to the next point: with an interval of 10000 and 8192
            // samples read, it asks for 1808.
            const auto wanted = (int) std::min ((juce::int64) blockSize, pointInterval - samples % pointInterval);
            const auto got = reader.read (block, 0, wanted);
            // A negative count is a read failure and zero is the end of the file; the error text
            // comes from findIncompleteness.
            if (got < 0)
                return fail (reader.findIncompleteness(), 1);
            if (got == 0)
                break;

            analysis.add (block, 0, got);
            if (options.files.wantsScope())
                scope.add ({&block}, 0, got);
            samples += got;
            // A point is added only when a read ends exactly on a boundary, so a shorter final
            // stretch adds no point.
            if (samples % pointInterval == 0 && options.files.wantsReport())
                report.add ((float) ((double) samples / reader.getSampleRate()), {&analysis}, nullptr);
            progress.update (samples);
        }
    }
    // A file found short or damaged only after the last read still fails here, before anything is
    // written.
    if (const auto incomplete = reader.findIncompleteness(); incomplete.isNotEmpty())
        return fail (incomplete, 1);

    if (! options.files.write (report, scope, file.getFileName(), {&analysis}, nullptr, error))
        return fail (error, 1);
    // The summary prints before commit, so a commit failure returns 1 after the figures have been
    // shown.
    printSummary (file, reader, samples, analysis);
    if (! options.files.commit (error))
        return fail (error, 1);
    return 0;
}
} // namespace commands
