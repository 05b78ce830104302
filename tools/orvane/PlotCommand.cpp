#include "PlotCommand.h"

#include "../host/HostedPlugin.h"
#include "CommandLine.h"
#include "Gnuplot.h"
#include "InterruptionGuard.h"
#include "ProgressBar.h"
#include "ResponseMeasurement.h"

#include <iostream>

namespace commands
{
namespace
{
constexpr float plottedLevelsDb[] = {-36.0f, -30.0f, -24.0f, -18.0f, -14.0f};
constexpr const char* levelColours[] = {"#3b4cc0", "#6f92f3", "#7d7d7d", "#f08a6c", "#b40426"};

struct PlotOptions
{
    juce::String kind, output, data, plugin;
    int width = 1400, height = 900;
    ResponseMeasurement::Settings measurement;
};

bool parseSeconds (const juce::String& text, double& seconds)
{
    seconds = text.getDoubleValue();
    return text.containsAnyOf ("0123456789") && seconds >= 0.0 && seconds <= 3600.0;
}

bool parsePlotOptions (const juce::StringArray& args, PlotOptions& options, juce::String& error)
{
    CommandLine line;
    if (! line.parse (args, {"--plugin", "--data", "--time", "--size", "--settle", "--measure"}, {}, error))
        return false;

    auto& measurement = options.measurement;
    options.plugin = line.get ("--plugin");
    options.data = line.get ("--data");
    measurement.timeText = line.get ("--time");
    options.kind = line.getWords()[0];
    options.output = line.getWords()[1];

    if (line.has ("--size") && ! CommandLine::parseSize (line.get ("--size"), options.width, options.height))
        return error = "--size must be <width>x<height>, from 200x150 to 10000x10000", false;
    if (line.has ("--settle") && ! parseSeconds (line.get ("--settle"), measurement.settleSeconds))
        return error = "--settle needs a number of seconds", false;
    if (line.has ("--measure") && ! (parseSeconds (line.get ("--measure"), measurement.measureSeconds) && measurement.measureSeconds >= 1.0))
        return error = "--measure needs at least 1 second", false;
    if (options.kind != "response")
        return error = (options.kind.isEmpty() ? juce::String ("plot needs the kind of picture") : "plot cannot draw " + options.kind.quoted()) + "; it draws: response",
               false;
    if (options.output.isEmpty() || line.getWords().size() > 2)
        return error = "plot response needs the name of one PNG to write", false;
    return true;
}

/** One gnuplot datablock per level and channel; the test reads the same text. */
juce::String toText (const std::vector<ResponseMeasurement::Curves>& curves)
{
    juce::MemoryOutputStream text;
    text << "# level_db\tchannel\tfrequency_hz\tadded_db\twhole_db\tcoherence\n";
    for (const auto& curve : curves)
        for (const auto* channel : {"mid", "side"})
        {
            const auto& bands = juce::String (channel) == "mid" ? curve.mid : curve.side;
            for (const auto& band : bands)
                text << juce::String (curve.levelDb, 1) << "\t" << channel << "\t" << juce::String (band.frequencyHz, 2) << "\t"
                     << juce::String (band.addedDb, 3) << "\t" << juce::String (band.gainDb, 3) << "\t"
                     << juce::String (band.coherence, 4) << "\n";
            text << "\n\n";
        }
    return text.toString();
}

juce::String makeScript (const std::vector<ResponseMeasurement::Curves>& curves, const PlotOptions& options)
{
    const auto& m = options.measurement;
    juce::MemoryOutputStream script;
    script << "$response << EOD\n"
           << toText (curves) << "EOD\n"
           << "set multiplot layout 2,2 title "
           << Gnuplot::quote ("Orvane, measured through VST3: steady pink noise, " + juce::String (m.noiseRmsDb, 0) + " dBFS RMS per channel, after " + juce::String (m.settleSeconds, 0) + " s to settle, averaged over " + juce::String (m.measureSeconds, 0) + " s" + (m.timeText.isEmpty() ? juce::String() : ", time " + m.timeText + " ms"))
           << "\n"
           << "set logscale x\nset xrange [20:20000]\nset grid xtics mxtics ytics lc rgb '#d0d0d0'\n"
           << "set xtics ('20' 20, '50' 50, '100' 100, '200' 200, '500' 500, '1k' 1000, '2k' 2000, '5k' 5000, '10k' 10000, '20k' 20000)\n"
           << "set xlabel 'frequency (Hz)'\nset key bottom center horizontal font ',9'\n";

    const struct
    {
        const char* channel;
        int column, blockOffset;
        const char* title;
        const char* yRange;
        const char* yLabel;
    } panels[] = {
        {"mid", 4, 0, "What Orvane adds, mid (mono)", "[-80:0<*]", "output - input, dB re input"},
        {"side", 4, 1, "What Orvane adds, side", "[-80:0<*]", "output - input, dB re input"},
        {"mid", 5, 0, "Whole output, mid (mono)", "[*<-2:2<*]", "output, dB re input"},
        {"side", 5, 1, "Whole output, side", "[*<-2:2<*]", "output, dB re input"},
    };
    for (const auto& panel : panels)
    {
        script << "set title " << Gnuplot::quote (panel.title) << "\nset ylabel " << Gnuplot::quote (panel.yLabel)
               << "\nset yrange " << panel.yRange << "\nplot ";
        for (size_t i = 0; i < curves.size(); ++i)
            script << (i == 0 ? "" : ", \\\n     ") << "$response index " << (int) (2 * i) + panel.blockOffset << " using 3:"
                   << panel.column << " with lines lw 2 lc rgb '" << levelColours[i % 5] << "' title "
                   << Gnuplot::quote ("level " + juce::String (curves[i].levelDb, 0) + " dB");
        script << "\n";
    }
    script << "unset multiplot\n";
    return script.toString();
}
} // namespace

const char* plotUsage()
{
    return "  orvane plot response <response.png> [--size <w>x<h>] [--data <response.tsv>] [--time <ms>]\n"
           "                [--settle <s>] [--measure <s>] [--plugin <Orvane.vst3>]\n"
           "\n"
           "plot response measures the plug-in through the VST3 interface with steady pink noise at level\n"
           "-36, -30, -24, -18 and -14 dB (after --settle seconds, default 120, averaged over --measure\n"
           "seconds, default 20) and draws the magnitude response of what Orvane adds and of the whole\n"
           "output, mid and side, 20 Hz to 20 kHz (needs gnuplot). --data writes the numbers behind it.\n";
}

int plot (const juce::StringArray& args)
{
    PlotOptions options;
    juce::String error;
    if (! parsePlotOptions (args, options, error))
        return std::cerr << "orvane: " << error << "\n"
                         << plotUsage(),
               2;

    const auto fail = [] (const juce::String& message)
    { return std::cerr << "orvane: " << message << "\n", 1; };
    if (Gnuplot::find (error) == juce::File())
        return fail (error);
    const auto bundle = host::findBundle (options.plugin, error);
    if (bundle == juce::File())
        return fail (error);

    InterruptionGuard interruption;
    std::vector<ResponseMeasurement::Curves> curves;
    ProgressBar progress ("measuring", (juce::int64) std::size (plottedLevelsDb), 1.0);
    for (const auto levelDb : plottedLevelsDb)
    {
        progress.update ((juce::int64) curves.size());
        ResponseMeasurement::Curves measured;
        if (! ResponseMeasurement::measure (bundle, levelDb, options.measurement, measured, error))
            return fail (error);
        curves.push_back (std::move (measured));
    }
    progress.update ((juce::int64) curves.size());

    const auto cwd = juce::File::getCurrentWorkingDirectory();
    if (options.data.isNotEmpty() && ! cwd.getChildFile (options.data).replaceWithText (toText (curves), false, false, "\n"))
        return fail ("cannot write " + cwd.getChildFile (options.data).getFullPathName());

    const auto png = cwd.getChildFile (options.output);
    if (! Gnuplot::drawPng (png, options.width, options.height, makeScript (curves, options), error))
        return fail (error);
    std::cout << "response:   " << png.getFullPathName() << " (level -36, -30, -24, -18, -14 dB; mid and side)\n";
    return 0;
}
} // namespace commands
