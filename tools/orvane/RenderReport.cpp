/*
 * Collects one Point per report interval from the meters, turns the points into tab-separated text
 * and builds a gnuplot script that embeds that text as a data block named $report and plots it by
 * column number. The columns run: seconds, one loudness per signal, added_lufs when there are two
 * signals, then, for stereo, one fold-down loudness and one correlation per signal. Mono material
 * gets a single loudness panel; stereo gets a loudness panel above a correlation panel. Non-finite
 * readings are written as NaN, which the script declares as missing data, so the lines break at
 * silence.
 */
#include "RenderReport.h"

#include "Gnuplot.h"

#include <cmath>

namespace
{
// Two decimals; -inf (silence) and NaN both become "NaN".
juce::String lufsField (float lufs)
{
    return std::isfinite (lufs) ? juce::String (lufs, 2) : juce::String ("NaN");
}

// Three decimals, as correlation lies in -1..+1.
juce::String correlationField (float correlation)
{
    return std::isfinite (correlation) ? juce::String (correlation, 3) : juce::String ("NaN");
}

// Legend text; an integrated loudness of -inf reads "silent".
juce::String legendLufs (double lufs)
{
    return std::isfinite (lufs) ? juce::String (lufs, 1) + " LUFS" : juce::String ("silent");
}

// Per signal: a wide pale line for the input (the output usually lies on it), a thin strong one
// for the output.
constexpr const char* signalStyles[] = {"lw 5 lc rgb '#9ecae1'", "lw 1.5 lc rgb '#d62728'"};
// Dashed (dt 2) counterparts of signalStyles, indexed the same way.
constexpr const char* foldDownStyles[] = {"lw 2 dt 2 lc rgb '#3182bd'", "lw 1.5 dt 2 lc rgb '#7f0000'"};
// One file alone: nothing lies on it, a plain line.
constexpr const char* singleStyle = "lw 1.5 lc rgb '#08519c'";
constexpr const char* singleFoldDownStyle = "lw 1.5 dt 2 lc rgb '#d62728'";
} // namespace

RenderReport::RenderReport (const juce::StringArray& signalNames, bool stereo) :
    names (signalNames), isStereo (stereo)
{
    // Debug-only check; Point has room for exactly two readings.
    jassert (names.size() == 1 || names.size() == 2);
}

// signals must follow the order of names and hold at most two entries, the slots of
// Point::signals. Without added, addedLufs is NaN and is written as missing.
void RenderReport::add (float seconds, const std::vector<const SignalAnalysis*>& signals, const R128Meter* added)
{
    Point point{seconds, {}, added != nullptr ? (float) added->getShortTermLufs() : std::nanf ("")};
    for (size_t s = 0; s < signals.size(); ++s)
    {
        const auto& signal = *signals[s];
        // Fold-down and correlation are read only for stereo; mono gets NaN in both.
        point.signals[s] = {(float) signal.getLoudness().getShortTermLufs(),
                            signal.isStereo() ? (float) signal.getFoldDown().getShortTermLufs() : std::nanf (""),
                            signal.isStereo() ? (float) signal.getCorrelation().getWindowCorrelation() : std::nanf ("")};
    }
    points.push_back (point);
}

// Example: "input" and "lufs" give "input_lufs"; an empty name gives plain "lufs".
juce::String RenderReport::columnName (int signal, const char* quantity) const
{
    return names[signal].isEmpty() ? juce::String (quantity) : names[signal] + "_" + quantity;
}

// An empty name, the one analysed file, is labelled "stereo".
juce::String RenderReport::label (int signal) const
{
    return names[signal].isEmpty() ? juce::String ("stereo") : names[signal];
}

juce::String RenderReport::toText() const
{
    const auto count = names.size();
    juce::MemoryOutputStream text;
    // The leading "#" makes gnuplot skip the header line as a comment.
    text << "# seconds";
    for (int s = 0; s < count; ++s)
        text << "\t" << columnName (s, "lufs");
    if (count == 2)
        text << "\tadded_lufs";
    // Only for stereo; for mono these loops end at once.
    for (int s = 0; isStereo && s < count; ++s)
        text << "\t" << columnName (s, "mono_lufs");
    for (int s = 0; isStereo && s < count; ++s)
        text << "\t" << columnName (s, "correlation");
    text << "\n";

    for (const auto& p : points)
    {
        text << juce::String (p.seconds, 2);
        for (int s = 0; s < count; ++s)
            text << "\t" << lufsField (p.signals[s].lufs);
        if (count == 2)
            text << "\t" << lufsField (p.addedLufs);
        for (int s = 0; isStereo && s < count; ++s)
            text << "\t" << lufsField (p.signals[s].monoLufs);
        for (int s = 0; isStereo && s < count; ++s)
            text << "\t" << correlationField (p.signals[s].correlation);
        text << "\n";
    }
    return text.toString();
}

juce::String RenderReport::makeLoudnessPlot (const std::vector<const SignalAnalysis*>& signals, const R128Meter* added) const
{
    const auto count = names.size();
    // Example: two stereo signals give column 5 (after seconds, input, output, added); one gives
    // column 3.
    const auto foldDownColumn = 2 + count + (count == 2 ? 1 : 0);
    juce::MemoryOutputStream plot;
    plot << "set ylabel 'short-term loudness (LUFS, EBU R128, 3 s)'\nset key bottom right box opaque\n"
         << "plot ";
    for (int s = 0; s < count; ++s)
        plot << (s == 0 ? "" : ", \\\n     ") << "$report using 1:" << 2 + s << " with lines " << (count == 1 ? singleStyle : signalStyles[s]) << " title "
             << Gnuplot::quote (label (s) + " (integrated " + legendLufs (signals[(size_t) s]->getLoudness().getIntegratedLufs()) + ")");
    // Column 2 + count is added_lufs only when count is 2.
    if (added != nullptr)
        plot << ", \\\n     $report using 1:" << 2 + count << " with lines lw 2 lc rgb '#2ca02c' title "
             << Gnuplot::quote ("what Orvane adds: output - input (integrated " + legendLufs (added->getIntegratedLufs()) + ")");
    for (int s = 0; isStereo && s < count; ++s)
        plot << ", \\\n     $report using 1:" << foldDownColumn + s << " with lines " << (count == 1 ? singleFoldDownStyle : foldDownStyles[s]) << " title "
             << Gnuplot::quote ((names[s].isEmpty() ? juce::String ("mono fold-down") : names[s] + " in mono") + " (integrated "
                                + legendLufs (signals[(size_t) s]->getFoldDown().getIntegratedLufs()) + ", loses "
                                + SignalAnalysis::formatLoss (signals[(size_t) s]->getMonoLossLu()) + ")");
    plot << "\n";
    return plot.toString();
}

juce::String RenderReport::makeCorrelationPlot (const std::vector<const SignalAnalysis*>& signals) const
{
    const auto count = names.size();
    // Example: two stereo signals give column 7, one gives column 4.
    const auto correlationColumn = 2 + count + (count == 2 ? 1 : 0) + count;
    juce::MemoryOutputStream plot;
    // The window length is shown in milliseconds, with no decimals.
    plot << "set ylabel 'phase correlation (" << juce::String (PhaseCorrelation::windowSeconds * 1000.0, 0) << " ms)'\n"
         << "set yrange [-1:1]\nset ytics -1,0.5,1\nset key bottom right box opaque\n"
         // Below 0 the channels work against each other: that part of the mix thins out or
         // cancels in mono.
         << "set object 1 rectangle from graph 0, first -1 to graph 1, first 0 behind fillcolor rgb '#fde0dd' fillstyle solid noborder\n"
         << "set label 1 'below 0: cancels in mono' at graph 0.01, first -0.85 front tc rgb '#a50f15'\n"
         << "plot ";
    for (int s = 0; s < count; ++s)
        plot << (s == 0 ? "" : ", \\\n     ") << "$report using 1:" << correlationColumn + s << " with lines " << (count == 1 ? singleStyle : signalStyles[s])
             << " title " << Gnuplot::quote ((names[s].isEmpty() ? juce::String ("correlation") : names[s]) + " ("
                                             + PhaseCorrelation::format (signals[(size_t) s]->getCorrelation().getWholeCorrelation())
                                             + " over the file)");
    // Cleared after plotting, so the shaded rectangle and its label belong to this panel only.
    plot << "\nunset object 1\nunset label 1\n";
    return plot.toString();
}

bool RenderReport::draw (const PendingFile& png, int width, int height, const juce::String& title,
                         const std::vector<const SignalAnalysis*>& signals, const R128Meter* added, juce::String& error) const
{
    // The x axis switches to hours by the last point's time; with no points the duration is 0.
    const auto duration = points.empty() ? 0.0f : points.back().seconds;
    // Time in minutes and seconds; hours only for material that long.
    const auto withHours = duration >= 3600.0f;

    juce::MemoryOutputStream script;
    // The data block comes first, so both panels read the same $report.
    script << "$report << EOD\n"
           << toText() << "EOD\n"
           << "set xdata time\nset timefmt '%s'\nset format x '" << (withHours ? "%H:%M:%S" : "%M:%S") << "'\n"
           << "set grid lc rgb '#d0d0d0'\nset datafile missing 'NaN'\n"
           << "set lmargin at screen 0.08\nset rmargin at screen 0.97\n"
           // Fades reach far below anything audible; -80 LUFS at most keeps the music readable.
           << "set multiplot title " << Gnuplot::quote ("Orvane: " + juce::String (isStereo ? "loudness, mono fold-down and phase correlation over time, " : "short-term loudness over time, ") + title) << "\n";
    // Mono uses the whole height for one panel; stereo splits it, loudness from 0.42 to 0.93 and
    // correlation from 0.08 to 0.36 of the screen.
    if (! isStereo)
    {
        script << "set tmargin at screen 0.93\nset bmargin at screen 0.1\n"
               << "set xlabel 'time (" << (withHours ? "h:min:s" : "min:s") << ")'\nset yrange [-80<*:*]\n"
               << makeLoudnessPlot (signals, added);
    }
    else
    {
        // [-80<*:*] autoscales, but the lower end never goes below -80.
        script << "set tmargin at screen 0.93\nset bmargin at screen 0.42\nset yrange [-80<*:*]\n"
               << makeLoudnessPlot (signals, added)
               << "set tmargin at screen 0.36\nset bmargin at screen 0.08\n"
               << "set xlabel 'time (" << (withHours ? "h:min:s" : "min:s") << ")'\n"
               << makeCorrelationPlot (signals);
    }
    script << "unset multiplot\n";
    return Gnuplot::drawPng (png, width, height, script.toString(), error);
}
