// The pictures: `orvane plot response` and `orvane render --report`, drawn by the real gnuplot from
// measurements of the built bundle through the VST3 interface. Each test checks the PNG (size,
// content) and the numbers behind it.

#include "SoundFiles.h"
#include "ToolFiles.h"
#include "ToolProcess.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>

namespace
{
using toolFiles::readPngFacts;
using toolFiles::readTable;

constexpr double sampleRate = 48000.0;

std::vector<std::string> withPlugin (std::vector<std::string> args)
{
    args.insert (args.end(), {"--plugin", ORVANE_TEST_BUNDLE});
    return args;
}

/** Response data by level, channel and band: added and whole-output dB. */
struct ResponseTable
{
    struct Values
    {
        double addedDb, wholeDb;
    };
    std::map<std::pair<double, std::string>, std::map<double, Values>> curves;

    /** The band nearest to `frequencyHz`. */
    Values at (double levelDb, const std::string& channel, double frequencyHz) const
    {
        const auto& bands = curves.at ({levelDb, channel});
        auto nearest = bands.begin();
        for (auto band = bands.begin(); band != bands.end(); ++band)
            if (std::abs (std::log (band->first / frequencyHz)) < std::abs (std::log (nearest->first / frequencyHz)))
                nearest = band;
        return nearest->second;
    }
};

ResponseTable readResponse (const std::filesystem::path& path)
{
    ResponseTable table;
    for (const auto& row : readTable (path))
        table.curves[{std::stod (row.at (0)), row.at (1)}][std::stod (row.at (2))] = {std::stod (row.at (3)), std::stod (row.at (4))};
    return table;
}
} // namespace

// A short settling time keeps this test quick (the README picture settles for the default 120 s):
// the curves then sit up to 3 dB lower, which none of the facts checked here depends on.
TEST (PlotCommand, DrawsTheMeasuredResponseOfEveryLevel)
{
    ScratchFolder folder;
    const auto result = runOrvane (withPlugin ({"plot", "response", "response.png", "--size", "900x600", "--data", "response.tsv",
                                                "--settle", "4", "--measure", "4"}),
                                   folder.path());
    ASSERT_EQ (result.exitCode, 0) << result.err;

    const auto png = readPngFacts (folder / "response.png");
    EXPECT_TRUE (png.isPng);
    EXPECT_EQ (png.width, 900u);
    EXPECT_EQ (png.height, 600u);
    EXPECT_GT (png.bytes, 20000u) << "four panels of five curves are no empty picture";

    const auto table = readResponse (folder / "response.tsv");
    const double levels[] = {-36, -30, -24, -18, -14};
    ASSERT_EQ (table.curves.size(), 10u);
    for (const auto* channel : {"mid", "side"})
    {
        SCOPED_TRACE (channel);
        EXPECT_EQ (table.curves.at ({-24.0, channel}).size(), 120u) << "1/12 octave from 20 Hz up to 20 kHz";

        // The wet signal is scaled by `level`: what Orvane adds at 1 kHz grows with every step.
        for (size_t i = 1; i < std::size (levels); ++i)
            EXPECT_GT (table.at (levels[i], channel, 1000).addedDb, table.at (levels[i - 1], channel, 1000).addedDb + 2.0)
                << "level " << levels[i];
        const auto span = table.at (-14, channel, 1000).addedDb - table.at (-36, channel, 1000).addedDb;
        EXPECT_GT (span, 12.0);
        EXPECT_LT (span, 30.0);

        // It is band-limited to roughly 325 Hz to 3 kHz: far less at 40 Hz and at 15 kHz.
        EXPECT_GT (table.at (-24, channel, 1000).addedDb, table.at (-24, channel, 40).addedDb + 15.0);
        EXPECT_GT (table.at (-24, channel, 1000).addedDb, table.at (-24, channel, 15000).addedDb + 10.0);

        // And the whole output stays close to the input, far from the band most of all.
        EXPECT_NEAR (table.at (-24, channel, 1000).wholeDb, 0.0, 3.0);
        EXPECT_NEAR (table.at (-24, channel, 40).wholeDb, 0.0, 1.0);
    }
}

// Input: 6 s of a stereo 1 kHz sine at -30 dBFS, then 6 s at -20 dBFS, which read -30 and -20
// LUFS by ITU-R BS.1770.
TEST (PlotCommand, ReportsTheLoudnessOverTheFilesTime)
{
    ScratchFolder folder;
    auto steps = soundFiles::makeSine (2, sampleRate, 6.0, -30.0);
    const auto louder = soundFiles::makeSine (2, sampleRate, 6.0, -20.0);
    for (size_t c = 0; c < steps.size(); ++c)
        steps[c].insert (steps[c].end(), louder[c].begin(), louder[c].end());
    soundFiles::write (folder / "steps.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, sampleRate, steps);

    std::map<int, std::vector<std::vector<std::string>>> reports;
    for (const int level : {-36, -14})
    {
        const auto name = "report" + std::to_string (-level);
        const auto result = runOrvane (withPlugin ({"render", "steps.wav", "-o", "out.wav", "--level", std::to_string (level),
                                                    "--report", name + ".png", "--report-size", "800x400", "--report-data", name + ".tsv"}),
                                       folder.path());
        ASSERT_EQ (result.exitCode, 0) << result.err;

        const auto png = readPngFacts (folder / (name + ".png"));
        EXPECT_TRUE (png.isPng);
        EXPECT_EQ (png.width, 800u);
        EXPECT_EQ (png.height, 400u);
        EXPECT_GT (png.bytes, 10000u);
        reports[level] = readTable (folder / (name + ".tsv"));
    }

    const auto& rows = reports[-14];
    ASSERT_EQ (rows.size(), 120u) << "a point every 100 ms";
    const auto value = [] (const std::vector<std::string>& row, size_t column)
    { return std::stod (row.at (column)); };
    // Rows 55 and 115: 5.6 s and 11.6 s, each with 3 s of one step behind it.
    EXPECT_NEAR (value (rows[55], 0), 5.6, 1e-6);
    EXPECT_NEAR (value (rows[55], 1), -30.0, 0.2);
    EXPECT_NEAR (value (rows[115], 1), -20.0, 0.2);
    EXPECT_NEAR (value (rows[115], 2), value (rows[115], 1), 3.0) << "the output follows the input";

    // What Orvane adds (output minus input) is louder at the top of `level` than at its bottom.
    EXPECT_GT (value (rows[115], 3), value (reports[-36][115], 3) + 10.0);
    EXPECT_LT (value (rows[115], 3), value (rows[115], 2)) << "it is added under the dry signal";
}

// gnuplot is looked for before anything is measured or rendered: one line naming the package.
TEST (PlotCommand, AMissingGnuplotIsOneLineNamingThePackage)
{
    ScratchFolder folder;
    soundFiles::write (folder / "in.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, sampleRate, soundFiles::makeMusic (2, sampleRate, 1.0));
    const std::vector<std::string> noGnuplot{"PATH=" + folder.path().string()};

    for (const auto& args : {std::vector<std::string>{"plot", "response", "response.png"},
                             std::vector<std::string>{"render", "in.wav", "-o", "out.wav", "--report", "report.png"}})
    {
        SCOPED_TRACE (args[0]);
        const auto result = runOrvane (withPlugin (args), folder.path(), noGnuplot);
        EXPECT_EQ (result.exitCode, 1);
        const auto lines = result.errorLines();
        ASSERT_EQ (lines.size(), 1u) << result.err;
        EXPECT_NE (lines[0].find ("gnuplot-nox"), std::string::npos) << lines[0];
        EXPECT_EQ (folder.listing(), std::vector<std::string>{"in.wav"});
    }
}
