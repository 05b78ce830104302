#include "RenderReport.h"

#include "Gnuplot.h"

#include <cmath>

namespace
{
juce::String lufsField (float lufs)
{
    return std::isfinite (lufs) ? juce::String (lufs, 2) : juce::String ("NaN");
}

juce::String legendLufs (float lufs)
{
    return std::isfinite (lufs) ? juce::String (lufs, 1) + " LUFS" : juce::String ("silent");
}
} // namespace

juce::String RenderReport::toText() const
{
    juce::MemoryOutputStream text;
    text << "# seconds\tinput_lufs\toutput_lufs\tadded_lufs\n";
    for (const auto& p : points)
        text << juce::String (p.seconds, 2) << "\t" << lufsField (p.inputLufs) << "\t" << lufsField (p.outputLufs) << "\t"
             << lufsField (p.addedLufs) << "\n";
    return text.toString();
}

bool RenderReport::draw (const juce::File& png, int width, int height, const juce::String& title,
                         const float (&integratedLufs)[3], juce::String& error) const
{
    const auto duration = points.empty() ? 0.0f : points.back().seconds;
    // Time in minutes and seconds; hours only for material that long.
    const auto withHours = duration >= 3600.0f;

    juce::MemoryOutputStream script;
    script << "$report << EOD\n"
           << toText() << "EOD\n"
           << "set title " << Gnuplot::quote ("Orvane: short-term loudness over time, " + title) << "\n"
           << "set xdata time\nset timefmt '%s'\nset format x '" << (withHours ? "%H:%M:%S" : "%M:%S") << "'\n"
           << "set xlabel 'time (" << (withHours ? "h:min:s" : "min:s") << ")'\nset ylabel 'short-term loudness (LUFS, EBU R128, 3 s)'\n"
           << "set grid lc rgb '#d0d0d0'\nset key bottom right box opaque\n"
           << "set yrange [*:*]\nset datafile missing 'NaN'\n"
           // The output usually lies on the input: a wide pale input line keeps both visible.
           << "plot $report using 1:2 with lines lw 5 lc rgb '#9ecae1' title "
           << Gnuplot::quote ("input (integrated " + legendLufs (integratedLufs[0]) + ")") << ", \\\n"
           << "     $report using 1:3 with lines lw 1.5 lc rgb '#d62728' title "
           << Gnuplot::quote ("output (integrated " + legendLufs (integratedLufs[1]) + ")") << ", \\\n"
           << "     $report using 1:4 with lines lw 2 lc rgb '#2ca02c' title "
           << Gnuplot::quote ("what Orvane adds: output - input (integrated " + legendLufs (integratedLufs[2]) + ")") << "\n";
    return Gnuplot::drawPng (png, width, height, script.toString(), error);
}
