/*
 * Manages the four optional outputs of --report, --report-data, --scope and --scope-data. parse
 * takes their paths and picture sizes from the command line; open reserves each wanted path as a
 * PendingFile temporary; write fills those temporaries; commit moves them into place and prints
 * each path. An empty File stands for an output not asked for and is skipped at every step. The
 * calls go in that order: parse, open, write, commit.
 */
#include "ReportFiles.h"

#include "Gnuplot.h"

#include <iostream>
#include <unistd.h>

namespace
{
// Resolved against the working directory; an empty File when the option is absent.
juce::File fileOption (const CommandLine& line, const char* option)
{
    return line.has (option) ? juce::File::getCurrentWorkingDirectory().getChildFile (line.get (option)) : juce::File();
}

// Creates the temporary exclusively, then closes the descriptor at once, since later writes go
// through the temporary's name. Returns null both when nothing is wanted and on failure; only
// error tells the two apart.
std::unique_ptr<PendingFile> openPending (const juce::File& target, juce::String& error)
{
    if (target == juce::File())
        return {};
    auto pending = std::make_unique<PendingFile> (target);
    const auto descriptor = pending->createExclusive (error);
    if (descriptor < 0)
        return {};
    ::close (descriptor);
    return pending;
}

// A null pending file means nothing was asked for, which counts as success. Text is written with
// LF line endings and no Unicode header bytes.
bool writeText (const PendingFile* pending, const juce::String& text, juce::String& error)
{
    if (pending == nullptr || pending->getTemporaryFile().replaceWithText (text, false, false, "\n"))
        return true;
    error = "cannot write " + pending->getTarget().getFullPathName();
    return false;
}
} // namespace

juce::StringArray ReportFiles::valueOptions()
{
    return {"--report", "--report-size", "--report-data", "--scope", "--scope-size", "--scope-data"};
}

const char* ReportFiles::usage()
{
    return "--report draws the short-term loudness over time (EBU R128, 3 s) and, for stereo, that of\n"
           "the mono fold-down (L+R)/2 and the phase correlation over 400 ms windows; --scope draws a\n"
           "vectorscope (mid up, side across, shaded by density). Both need gnuplot; --report-data and\n"
           "--scope-data write the numbers behind them. --report-size and --scope-size are <w>x<h>.\n";
}

bool ReportFiles::parse (const CommandLine& line, int signals, juce::String& error)
{
    reportPng = fileOption (line, "--report");
    reportData = fileOption (line, "--report-data");
    scopePng = fileOption (line, "--scope");
    scopeData = fileOption (line, "--scope-data");
    // One signal gets a narrower default scope, 640 wide; --scope-size still overrides it.
    if (signals == 1)
        scopeWidth = 640;

    if (line.has ("--report-size") && ! CommandLine::parseSize (line.get ("--report-size"), reportWidth, reportHeight))
        return error = "--report-size must be <width>x<height>, from 200x150 to 10000x10000", false;
    if (line.has ("--scope-size") && ! CommandLine::parseSize (line.get ("--scope-size"), scopeWidth, scopeHeight))
        return error = "--scope-size must be <width>x<height>, from 200x150 to 10000x10000", false;
    return true;
}

std::vector<std::pair<juce::String, juce::File>> ReportFiles::listFiles() const
{
    return {{"report", reportPng}, {"report data", reportData}, {"scope", scopePng}, {"scope data", scopeData}};
}

bool ReportFiles::open (bool stereo, const juce::String& inputName, juce::String& error)
{
    // gnuplot is looked for only when a PNG is asked for, and before any temporary is created.
    if ((reportPng != juce::File() || scopePng != juce::File()) && Gnuplot::find (error) == juce::File())
        return false;
    if (wantsScope() && ! stereo)
        return error = inputName + " is mono: a vectorscope needs two channels", false;

    // All four are attempted even after one fails. The result rests on error being empty, so error
    // must be empty on entry.
    pendingReportPng = openPending (reportPng, error);
    pendingReportData = openPending (reportData, error);
    pendingScopePng = openPending (scopePng, error);
    pendingScopeData = openPending (scopeData, error);
    return error.isEmpty();
}

bool ReportFiles::write (const RenderReport& report, const Vectorscope& scope, const juce::String& title,
                         const std::vector<const SignalAnalysis*>& signals, const R128Meter* added, juce::String& error)
{
    if (pendingReportPng != nullptr && ! report.draw (*pendingReportPng, reportWidth, reportHeight, title, signals, added, error))
        return false;
    if (! writeText (pendingReportData.get(), report.toText(), error))
        return false;

    juce::StringArray captions;
    // One caption per signal, only when a scope is wanted; with two signals they are prefixed
    // "input: " and "output: ".
    for (size_t s = 0; s < signals.size() && wantsScope(); ++s)
        captions.add ((signals.size() == 2 ? juce::String (s == 0 ? "input: " : "output: ") : juce::String()) + "correlation " + PhaseCorrelation::format (signals[s]->getCorrelation().getWholeCorrelation()) + ", " + signals[s]->describeMono());
    if (pendingScopePng != nullptr && ! scope.draw (*pendingScopePng, scopeWidth, scopeHeight, title, captions, error))
        return false;
    return writeText (pendingScopeData.get(), scope.toText(), error);
}

bool ReportFiles::commit (juce::String& error)
{
    // Labels are padded to twelve characters to line up with render's summary.
    const std::pair<const char*, PendingFile*> files[] = {{"report:     ", pendingReportPng.get()},
                                                          {"data:       ", pendingReportData.get()},
                                                          {"scope:      ", pendingScopePng.get()},
                                                          {"data:       ", pendingScopeData.get()}};
    for (const auto& [label, pending] : files)
    {
        if (pending == nullptr)
            continue;
        // Stops at the first failure; files committed before it stay in place.
        if (! pending->commit (error))
            return false;
        std::cout << label << pending->getTarget().getFullPathName() << "\n";
    }
    return true;
}
