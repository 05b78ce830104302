/*
 * Implements "orvane plot response". Before any measuring it parses the options and checks for
 * gnuplot, the bundle and --time. It then claims the output files and measures the plug-in once
 * per level with ResponseMeasurement. Finally it hands gnuplot one script that carries the
 * measured curves inline and draws four panels on a 2×2 grid. The optional --data file receives
 * exactly the text of that inline datablock. Both outputs are written to temporaries and are
 * committed only after gnuplot has drawn the picture.
 */
#include "PlotCommand.h"

#include "../host/HostedPlugin.h"
#include "CommandLine.h"
#include "Gnuplot.h"
#include "InterruptionGuard.h"
#include "PendingFile.h"
#include "ProgressBar.h"
#include "ResponseMeasurement.h"

#include <iostream>
#include <optional>
#include <unistd.h>

namespace commands
{
namespace
{
// The order matters: the i-th level is drawn in levelColours[i], and its mid and side curves
// become datablock indices 2i and 2i+1.
constexpr float plottedLevelsDb[] = {-36.0f, -30.0f, -24.0f, -18.0f, -14.0f};
constexpr const char* levelColours[] = {"#3b4cc0", "#6f92f3", "#7d7d7d", "#f08a6c", "#b40426"};

struct PlotOptions
{
    juce::String kind, output, data, plugin;
    // Used unless --size gives other dimensions.
    int width = 1400, height = 900;
    ResponseMeasurement::Settings measurement;
};

bool parsePlotOptions (const juce::StringArray& args, PlotOptions& options, juce::String& error)
{
    CommandLine line;
    if (! line.parse (args, {"--plugin", "--data", "--time", "--size", "--settle", "--measure"}, {}, error))
        return false;

    auto& measurement = options.measurement;
    options.plugin = line.get ("--plugin");
    options.data = line.get ("--data");
    measurement.timeText = line.get ("--time");
    // juce::StringArray returns an empty string for an index past the end, so a missing kind or
    // output arrives here empty and is reported below.
    options.kind = line.getWords()[0];
    options.output = line.getWords()[1];

    if (line.has ("--size") && ! CommandLine::parseSize (line.get ("--size"), options.width, options.height))
        return error = "--size must be <width>x<height>, from 200x150 to 10000x10000", false;
    // --settle may be 0 to 3600 s and --measure 1 to 3600 s; outside those bounds this fails with
    // the message from getNumber.
    if (! line.getNumber ("--settle", 0.0, 3600.0, false, measurement.settleSeconds, error)
        || ! line.getNumber ("--measure", 1.0, 3600.0, false, measurement.measureSeconds, error))
        return false;
    // The kind is checked after the options, so a malformed option is reported before an unknown
    // kind.
    if (options.kind != "response")
        return error = (options.kind.isEmpty() ? juce::String ("plot needs the kind of picture") : "plot cannot draw " + options.kind.quoted()) + "; it draws: response",
               false;
    // Exactly two words are allowed: the kind and the PNG name.
    if (options.output.isEmpty() || line.getWords().size() > 2)
        return error = "plot response needs the name of one PNG to write", false;
    return true;
}

/** --time against the range the plug-in itself gives, before minutes of measuring. */
bool checkTime (const juce::File& bundle, const juce::String& timeText, juce::String& error)
{
    // Without --time nothing is checked, and no plug-in needs to be loaded.
    if (timeText.isEmpty())
        return true;
    // The plug-in is loaded at 48 kHz with 512-sample blocks only to ask what its "time" parameter
    // accepts.
    auto loaded = host::loadPlugin (bundle, 48000.0, 512, error);
    if (loaded.instance == nullptr)
        return false;
    if (const auto problem = host::checkParameterText (*loaded.instance, "time", timeText); problem.isNotEmpty())
        return error = "--time " + timeText + " " + problem, false;
    return true;
}

/** Creates the file's temporary beside it. */
bool claim (PendingFile& file, juce::String& error)
{
    // Only the exclusive creation matters here. The descriptor is closed because the content is
    // written later by path, through replaceWithText and drawPng.
    const auto descriptor = file.createExclusive (error);
    if (descriptor < 0)
        return false;
    ::close (descriptor);
    return true;
}

/** One gnuplot datablock per level and channel; the test reads the same text. */
juce::String toText (const std::vector<ResponseMeasurement::Curves>& curves)
{
    juce::MemoryOutputStream text;
    // The header names the six columns; the panels plot column 3 (frequency) against column 4
    // (added) or column 5 (whole).
    text << "# level_db\tchannel\tfrequency_hz\tadded_db\twhole_db\tcoherence\n";
    for (const auto& curve : curves)
        for (const auto* channel : {"mid", "side"})
        {
            const auto& bands = juce::String (channel) == "mid" ? curve.mid : curve.side;
            for (const auto& band : bands)
                text << juce::String (curve.levelDb, 1) << "\t" << channel << "\t" << juce::String (band.frequencyHz, 2) << "\t"
                     << juce::String (band.addedDb, 3) << "\t" << juce::String (band.gainDb, 3) << "\t"
                     << juce::String (band.coherence, 4) << "\n";
            // Two blank lines end one gnuplot data index. That makes curve i's mid index 2i and
            // its side index 2i+1, the numbering makeScript relies on.
            text << "\n\n";
        }
    return text.toString();
}

juce::String makeScript (const std::vector<ResponseMeasurement::Curves>& curves, const PlotOptions& options)
{
    const auto& m = options.measurement;
    juce::MemoryOutputStream script;
    // The data goes inline as the datablock $response, which ends at the EOD line, so gnuplot
    // needs no separate data file.
    script << "$response << EOD\n"
           << toText (curves) << "EOD\n"
           << "set multiplot layout 2,2 title "
           << Gnuplot::quote ("Orvane, measured through VST3: steady pink noise, " + juce::String (m.noiseRmsDb, 0) + " dBFS RMS per channel, after " + juce::String (m.settleSeconds, 0) + " s to settle, averaged over " + juce::String (m.measureSeconds, 0) + " s" + (m.timeText.isEmpty() ? juce::String() : ", time " + m.timeText + " ms"))
           << "\n"
           << "set logscale x\nset xrange [20:20000]\nset grid xtics mxtics ytics lc rgb '#d0d0d0'\n"
           << "set xtics ('20' 20, '50' 50, '100' 100, '200' 200, '500' 500, '1k' 1000, '2k' 2000, '5k' 5000, '10k' 10000, '20k' 20000)\n"
           << "set xlabel 'frequency (Hz)'\nset key bottom center horizontal font ',9'\n";

    // blockOffset picks mid (0) or side (1), and column picks added (4) or whole (5). In gnuplot's
    // range syntax, "0<*" autoscales the upper end but never below 0, and "*<-2" autoscales the
    // lower end but never above -2.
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
    // The 2,2 multiplot layout is filled row by row: the added response on top, the whole output
    // below.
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
    // Prefixes the message with "orvane: " and returns the exit status. As printUsage states, 2
    // means a wrong command line and 1 any other failure.
    const auto fail = [] (const juce::String& message, int exitCode)
    { return std::cerr << "orvane: " << message << "\n", exitCode; };
    if (! parsePlotOptions (args, options, error))
        return fail (error, 2);

    // Looked up before anything slow, so a missing gnuplot is reported in seconds.
    if (Gnuplot::find (error) == juce::File())
        return fail (error, 1);
    const auto bundle = host::findBundle (options.plugin, error);
    if (bundle == juce::File())
        return fail (error, 1);
    // An unacceptable --time is a command-line error, hence status 2.
    if (! checkTime (bundle, options.measurement.timeText, error))
        return fail (error, 2);

    // The files are claimed before the minutes of measuring, so that a folder that is not there
    // says so at once; Ctrl-C from here on ends in their clean-up.
    InterruptionGuard interruption;
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    // Relative names resolve against the current folder; absolute names stay as given.
    PendingFile picture (cwd.getChildFile (options.output));
    std::optional<PendingFile> data;
    if (options.data.isNotEmpty())
        data.emplace (cwd.getChildFile (options.data));
    // If the picture is claimed but the data file is not, the picture's destructor removes its
    // temporary on return.
    if (! claim (picture, error) || (data && ! claim (*data, error)))
        return fail (error, 1);

    std::vector<ResponseMeasurement::Curves> curves;
    // The total is the number of levels at a "rate" of 1, so each update counts levels: 2 of 5
    // done shows 40%.
    ProgressBar progress ("measuring", (juce::int64) std::size (plottedLevelsDb), 1.0);
    for (const auto levelDb : plottedLevelsDb)
    {
        // Updated before each level, so the bar shows the levels already finished.
        progress.update ((juce::int64) curves.size());
        ResponseMeasurement::Curves measured;
        if (! ResponseMeasurement::measure (bundle, levelDb, options.measurement, measured, error))
            return fail (error, 1);
        curves.push_back (std::move (measured));
    }
    progress.update ((juce::int64) curves.size());

    // The data temporary is filled by path, after claim created it empty.
    if (data && ! data->getTemporaryFile().replaceWithText (toText (curves), false, false, "\n"))
        return fail ("cannot write " + data->getTarget().getFullPathName(), 1);
    // The picture is drawn before anything is committed, so a gnuplot failure leaves both targets
    // as they were.
    if (! Gnuplot::drawPng (picture, options.width, options.height, makeScript (curves, options), error)
        || (data && ! data->commit (error)) || ! picture.commit (error))
        return fail (error, 1);
    const auto& png = picture.getTarget();
    // Only the picture's path is reported.
    std::cout << "response:   " << png.getFullPathName() << " (level -36, -30, -24, -18, -14 dB; mid and side)\n";
    return 0;
}
} // namespace commands
