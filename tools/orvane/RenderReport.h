#pragma once

#include "PendingFile.h"
#include "SignalAnalysis.h"

#include <juce_core/juce_core.h>

#include <vector>

/** The picture `orvane render --report` and `orvane analyze --report` draw, one point every
    100 ms of the file's time. Above: the short-term loudness (EBU R128, 3 s) of each signal (the
    input and Orvane's output, or the one file analysed), of what Orvane adds (output minus the
    latency-aligned input) and, for stereo, of each mono fold-down. Below, for stereo: the phase
    correlation of each signal over the window just ended, on -1..+1 with the region below 0,
    where the fold-down cancels, marked. */
class RenderReport
{
public:
    /** What one signal reads at one point: LUFS (-inf while silent) and the window's
        correlation (NaN when gated out or not stereo). */
    struct Reading
    {
        float lufs, monoLufs, correlation;
    };

    struct Point
    {
        float seconds;
        Reading signals[2];
        float addedLufs;
    };

    /** Interval between points, in seconds: the step of the correlation's windows. */
    static constexpr double pointIntervalSeconds = PhaseCorrelation::stepSeconds;

    /** `names` of one or two signals (two: input and output, with what Orvane adds between
        them); an empty name stands for the one file analysed. */
    RenderReport (const juce::StringArray& names, bool stereo);

    /** Reads every signal (and, for two, the added signal) now, at `seconds`. */
    void add (float seconds, const std::vector<const SignalAnalysis*>& signals, const R128Meter* added);

    const std::vector<Point>& getPoints() const { return points; }

    /** The points as tab-separated text: a header line, then seconds and the loudnesses in LUFS
        ("NaN" for silence), then for stereo the fold-downs' and the correlations. */
    juce::String toText() const;

    /** Draws the PNG into `png`'s temporary file by gnuplot; `title` names the material, the
        integrated figures of `signals` and `added` go into the legends. */
    bool draw (const PendingFile& png, int width, int height, const juce::String& title,
               const std::vector<const SignalAnalysis*>& signals, const R128Meter* added, juce::String& error) const;

private:
    juce::String columnName (int signal, const char* quantity) const;
    juce::String label (int signal) const;
    juce::String makeLoudnessPlot (const std::vector<const SignalAnalysis*>& signals, const R128Meter* added) const;
    juce::String makeCorrelationPlot (const std::vector<const SignalAnalysis*>& signals) const;

    juce::StringArray names;
    bool isStereo;
    std::vector<Point> points;
};
