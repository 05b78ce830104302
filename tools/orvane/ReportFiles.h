#pragma once

#include "CommandLine.h"
#include "PendingFile.h"
#include "RenderReport.h"
#include "Vectorscope.h"

#include <memory>

/** The pictures and data files `render` and `analyze` write on request (--report, --report-data,
    --scope, --scope-data, with --report-size and --scope-size): their options, what is checked
    before the long part of the work, and writing them all or none. */
class ReportFiles
{
public:
    /** The options that take a value, for CommandLine::parse. */
    static juce::StringArray valueOptions();

    /** Their lines of the usage. */
    static const char* usage();

    /** Reads the options for pictures of `signals` (1 or 2) signals; false with a one-line
        reason for a size out of range. */
    bool parse (const CommandLine& line, int signals, juce::String& error);

    bool wantsReport() const { return reportPng != juce::File() || reportData != juce::File(); }
    bool wantsScope() const { return scopePng != juce::File() || scopeData != juce::File(); }

    /** The files asked for, with their roles, for checkDistinctFiles. */
    std::vector<std::pair<juce::String, juce::File>> listFiles() const;

    /** Before the work: gnuplot is there when a picture is asked for, a scope has two channels to
        show (`inputName` names a mono input otherwise), and each file's temporary exists beside
        it (its folder is writable). False with a one-line reason. */
    bool open (bool stereo, const juce::String& inputName, juce::String& error);

    /** Draws and writes everything asked for into the temporaries. */
    bool write (const RenderReport& report, const Vectorscope& scope, const juce::String& title,
                const std::vector<const SignalAnalysis*>& signals, const R128Meter* added, juce::String& error);

    /** Moves every file over its target and prints a line for each. */
    bool commit (juce::String& error);

private:
    juce::File reportPng, reportData, scopePng, scopeData;
    int reportWidth = 1200, reportHeight = 800, scopeWidth = 1200, scopeHeight = 640;
    std::unique_ptr<PendingFile> pendingReportPng, pendingReportData, pendingScopePng, pendingScopeData;
};
