// The stereo figures of `orvane render` and `orvane analyze` (phase correlation, the mono
// fold-down's loudness and what it loses) and the pictures behind --report and --scope, checked
// against what known signals must give and against loudgain, an EBU R128 tool of its own.

#include "SoundFiles.h"
#include "ToolFiles.h"
#include "ToolProcess.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <sstream>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr double twoPi = 6.283185307179586;

std::vector<std::string> withPlugin (std::vector<std::string> args)
{
    args.insert (args.end(), {"--plugin", ORVANE_TEST_BUNDLE});
    return args;
}

/** The rest of every line of `text` that starts with `start`. */
std::vector<std::string> linesAfter (const std::string& text, const std::string& start)
{
    std::vector<std::string> found;
    std::stringstream lines (text);
    for (std::string line; std::getline (lines, line);)
        if (line.rfind (start, 0) == 0)
            found.push_back (line.substr (start.size()));
    return found;
}

/** The rest of the first line of `text` that starts with `start`; empty when there is none. */
std::string lineAfter (const std::string& text, const std::string& start)
{
    const auto found = linesAfter (text, start);
    return found.empty() ? std::string() : found.front();
}

/** The number that follows `word` in `line` ("+0.83" after "correlation "); NaN when absent. */
double numberAfter (const std::string& line, const std::string& word)
{
    const auto at = line.find (word);
    return at == std::string::npos ? std::nan ("") : std::stod (line.substr (at + word.size()));
}

/** Gaussian noise at `rmsDb` dBFS RMS, its own for each seed. */
std::vector<float> noise (size_t length, double rmsDb, unsigned seed)
{
    std::mt19937 random (seed);
    std::normal_distribution<float> gauss (0.0f, (float) std::pow (10.0, rmsDb / 20.0));
    std::vector<float> samples (length);
    for (auto& s : samples)
        s = gauss (random);
    return samples;
}

std::vector<float> sine (size_t length, double frequencyHz, double phase, double peakDb)
{
    std::vector<float> samples (length);
    const auto amplitude = std::pow (10.0, peakDb / 20.0);
    for (size_t i = 0; i < length; ++i)
        samples[i] = (float) (amplitude * std::sin (twoPi * frequencyHz * (double) i / sampleRate + phase));
    return samples;
}

std::vector<float> scaled (std::vector<float> samples, float gain)
{
    for (auto& s : samples)
        s *= gain;
    return samples;
}

/** The integrated loudness loudgain reads from `file`, in LUFS; NaN when it cannot. */
double loudgainLufs (const std::filesystem::path& file)
{
    const auto command = "loudgain -q -O '" + file.string() + "' 2>/dev/null";
    auto* pipe = popen (command.c_str(), "r");
    if (pipe == nullptr)
        return std::nan ("");
    std::string output;
    char chunk[512];
    while (fgets (chunk, sizeof (chunk), pipe) != nullptr)
        output += chunk;
    pclose (pipe);
    // The file as named, then Loudness ("-19.39 LUFS"), tab-separated, under a header line.
    const auto row = lineAfter (output, file.string() + "\t");
    return row.empty() ? std::nan ("") : std::stod (row);
}

/** (L+R)/2 in both channels: what a mono system plays. */
soundFiles::Channels foldDown (const soundFiles::Channels& stereo)
{
    std::vector<float> mid (stereo[0].size());
    for (size_t i = 0; i < mid.size(); ++i)
        mid[i] = 0.5f * (stereo[0][i] + stereo[1][i]);
    return {mid, mid};
}
} // namespace

// Correlation and mono loss of signals whose answers are known without measuring: the same
// signal in both channels correlates +1 and loses nothing in mono; one channel inverted
// correlates -1 and cancels; unrelated noise, a 90-degree shift and one channel alone correlate 0
// and lose 3 dB (half the power of two unrelated channels survives the fold-down). Every window
// of the report reads the same as the whole file.
TEST (StereoFigures, KnownSignalsGiveTheirKnownCorrelationAndMonoLoss)
{
    const size_t length = (size_t) (10 * sampleRate);
    const auto left = noise (length, -20.0, 1);
    const struct
    {
        const char* name;
        soundFiles::Channels audio;
        double correlation, correlationTolerance, lossLu; // loss: +inf for complete cancellation
    } cases[] = {
        {"identical", {left, left}, 1.0, 0.005, 0.0},
        {"inverted", {left, scaled (left, -1.0f)}, -1.0, 0.005, HUGE_VAL},
        {"independent-noise", {left, noise (length, -20.0, 2)}, 0.0, 0.01, 3.01},
        {"quadrature-sine", {sine (length, 1000.0, 0.0, -20.0), sine (length, 1000.0, twoPi / 4.0, -20.0)}, 0.0, 0.005, 3.01},
        {"left-only", {left, std::vector<float> (length)}, 0.0, 0.005, 3.01},
        {"half-level-right", {left, scaled (left, 0.5f)}, 1.0, 0.005, 0.46}, // 10 log10 (1.25 / 1.125)
    };

    ScratchFolder folder;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto file = std::string (c.name) + ".wav";
        soundFiles::write (folder / file, SF_FORMAT_WAV | SF_FORMAT_FLOAT, sampleRate, c.audio);
        const auto result = runOrvane ({"analyze", file, "--report-data", "report.tsv"}, folder.path());
        ASSERT_EQ (result.exitCode, 0) << result.err;

        const auto phase = lineAfter (result.out, "phase:      ");
        EXPECT_NEAR (numberAfter (phase, "correlation "), c.correlation, c.correlationTolerance) << phase;
        EXPECT_NEAR (numberAfter (phase, "lowest "), c.correlation, c.correlationTolerance + 0.01) << phase;

        const auto mono = lineAfter (result.out, "mono:       ");
        if (std::isinf (c.lossLu))
            EXPECT_EQ (mono, "silent in mono: the channels cancel");
        else
            EXPECT_NEAR (numberAfter (mono, "loses "), c.lossLu, 0.06) << mono;

        const auto header = toolFiles::readHeader (folder / "report.tsv");
        const auto rows = toolFiles::readTable (folder / "report.tsv");
        ASSERT_EQ (rows.size(), 100u) << "a point every 100 ms";
        const auto correlation = toolFiles::columnIndex (header, "correlation");
        const auto lufs = toolFiles::columnIndex (header, "lufs"), monoLufs = toolFiles::columnIndex (header, "mono_lufs");
        for (const auto row : {10, 50, 99})
        {
            SCOPED_TRACE (row);
            EXPECT_NEAR (std::stod (rows[(size_t) row][correlation]), c.correlation, c.correlationTolerance + 0.02);
            if (std::isinf (c.lossLu))
                EXPECT_EQ (rows[(size_t) row][monoLufs], "NaN");
            else
                EXPECT_NEAR (std::stod (rows[(size_t) row][lufs]) - std::stod (rows[(size_t) row][monoLufs]), c.lossLu, 0.15);
        }
    }
}

// One second of the right channel inverted, from 3.0 s to 4.0 s, in noise that is otherwise the
// same in both channels: the lowest 400 ms window is that second's, -1 from 3.0 s on, and the
// windows read below 0 while more than half of them lies inside it, about one second in all.
TEST (StereoFigures, TheLowestWindowIsFoundWithItsTimeAndTheTimeBelowZero)
{
    const size_t length = (size_t) (8 * sampleRate);
    const auto left = noise (length, -20.0, 3);
    auto right = left;
    for (size_t i = (size_t) (3 * sampleRate); i < (size_t) (4 * sampleRate); ++i)
        right[i] = -right[i];

    ScratchFolder folder;
    soundFiles::write (folder / "flip.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, sampleRate, {left, right});
    const auto result = runOrvane ({"analyze", "flip.flac"}, folder.path());
    ASSERT_EQ (result.exitCode, 0) << result.err;

    const auto phase = lineAfter (result.out, "phase:      ");
    EXPECT_NEAR (numberAfter (phase, "correlation "), 1.0 - 2.0 / 8.0, 0.01) << "7 s at +1 and 1 s at -1, by energy";
    EXPECT_NEAR (numberAfter (phase, "lowest "), -1.0, 0.005) << phase;
    EXPECT_NE (phase.find ("(400 ms from 0:03.0)"), std::string::npos) << phase;
    EXPECT_NEAR (numberAfter (phase, "below 0 for "), 1.0, 0.15) << phase;
}

// The render's figures against loudgain (Debian's EBU R128 tool, reading the files itself): the
// integrated loudness of input and output, and of the output's fold-down, which this test makes
// itself and writes as a file of its own. The mono check compares input and output.
TEST (StereoFigures, RenderFiguresAgreeWithLoudgain)
{
    ScratchFolder folder;
    soundFiles::write (folder / "song.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, sampleRate, soundFiles::makeMusic (2, sampleRate, 12.0));
    const auto result = runOrvane (withPlugin ({"render", "song.wav", "-o", "out.wav", "--level", "-14"}), folder.path());
    ASSERT_EQ (result.exitCode, 0) << result.err;

    // The README's stereo example is this file: kept in the build tree as build/tests/stereo-music.wav.
    std::filesystem::copy_file (folder / "song.wav", std::filesystem::path (ORVANE_TEST_OUTPUT_DIR) / "stereo-music.wav",
                                std::filesystem::copy_options::overwrite_existing);

    const auto output = soundFiles::read (folder / "out.wav");
    soundFiles::write (folder / "out-mono.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, sampleRate, foldDown (output.audio));
    const auto input = soundFiles::read (folder / "song.wav");
    soundFiles::write (folder / "song-mono.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, sampleRate, foldDown (input.audio));

    const auto inLufs = loudgainLufs (folder / "song.wav"), outLufs = loudgainLufs (folder / "out.wav");
    const auto inMonoLufs = loudgainLufs (folder / "song-mono.wav"), outMonoLufs = loudgainLufs (folder / "out-mono.wav");
    ASSERT_TRUE (std::isfinite (outMonoLufs)) << "loudgain is missing or failed (scripts/install-deps.sh installs it)";
    RecordProperty ("LoudgainOutputLufs", std::to_string (outLufs));
    RecordProperty ("LoudgainOutputMonoLufs", std::to_string (outMonoLufs));

    // orvane prints one decimal: within its rounding, and a hair for the histogram mode.
    const auto outputLines = linesAfter (result.out, "            output ");
    ASSERT_EQ (outputLines.size(), 3u) << result.out;
    const auto inputLoudness = lineAfter (result.out, "loudness:   input ");
    EXPECT_NEAR (numberAfter (inputLoudness, "integrated "), inLufs, 0.06) << inputLoudness;
    EXPECT_NEAR (numberAfter (outputLines[0], "integrated "), outLufs, 0.06) << outputLines[0];

    const auto inputMono = lineAfter (result.out, "mono:       input ");
    EXPECT_NEAR (std::stod (inputMono), inMonoLufs, 0.06) << inputMono;
    EXPECT_NEAR (std::stod (outputLines[1]), outMonoLufs, 0.06) << outputLines[1];
    const auto inLoss = inLufs - inMonoLufs, outLoss = outLufs - outMonoLufs;
    EXPECT_NEAR (numberAfter (inputMono, "loses "), inLoss, 0.06) << inputMono;
    EXPECT_NEAR (numberAfter (outputLines[1], "loses "), outLoss, 0.06) << outputLines[1];

    // The mono check gives both losses to two decimals, or says nothing changed.
    const auto check = lineAfter (result.out, "mono check: ");
    RecordProperty ("MonoCheck", check);
    if (check.rfind ("Orvane leaves", 0) == 0)
        EXPECT_NEAR (outLoss - inLoss, 0.0, 0.01) << check;
    else
    {
        EXPECT_NEAR (numberAfter (check, "("), inLoss, 0.01) << check;
        EXPECT_NEAR (numberAfter (check, " LU in, "), outLoss, 0.01) << check;
    }
}

// Bypassed, the output is the input: every figure of the report reads the same for both. The
// input is 6 s of noise the same in both channels, then 6 s of unrelated noise: the correlation
// falls from +1 to 0 and the fold-down from the stereo loudness to 3 LU under it.
TEST (StereoFigures, TheReportShowsTheFoldDownAndTheCorrelationOverTime)
{
    const size_t half = (size_t) (6 * sampleRate);
    auto left = noise (half, -20.0, 4), right = left;
    const auto moreLeft = noise (half, -20.0, 5), moreRight = noise (half, -20.0, 6);
    left.insert (left.end(), moreLeft.begin(), moreLeft.end());
    right.insert (right.end(), moreRight.begin(), moreRight.end());

    ScratchFolder folder;
    soundFiles::write (folder / "in.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, sampleRate, {left, right});
    const auto result = runOrvane (withPlugin ({"render", "in.wav", "-o", "out.wav", "--bypass", "--report", "report.png",
                                                "--report-size", "900x700", "--report-data", "report.tsv"}),
                                   folder.path());
    ASSERT_EQ (result.exitCode, 0) << result.err;

    const auto png = toolFiles::readPngFacts (folder / "report.png");
    EXPECT_TRUE (png.isPng);
    EXPECT_EQ (png.width, 900u);
    EXPECT_EQ (png.height, 700u);
    EXPECT_GT (png.bytes, 20000u) << "two panels of curves are no empty picture";

    const auto header = toolFiles::readHeader (folder / "report.tsv");
    const std::vector<std::string> expectedHeader{"seconds", "input_lufs", "output_lufs", "added_lufs", "input_mono_lufs",
                                                  "output_mono_lufs", "input_correlation", "output_correlation"};
    EXPECT_EQ (header, expectedHeader);
    const auto rows = toolFiles::readTable (folder / "report.tsv");
    ASSERT_EQ (rows.size(), 120u);
    const auto value = [&] (size_t row, const char* column)
    { return std::stod (rows.at (row).at (toolFiles::columnIndex (header, column))); };

    // Rows 55 and 115: 5.6 s and 11.6 s, each with 3 s of one half behind it.
    EXPECT_NEAR (value (55, "input_correlation"), 1.0, 0.001);
    EXPECT_NEAR (value (115, "input_correlation"), 0.0, 0.03);
    EXPECT_NEAR (value (55, "input_lufs") - value (55, "input_mono_lufs"), 0.0, 0.01);
    EXPECT_NEAR (value (115, "input_lufs") - value (115, "input_mono_lufs"), 3.0, 0.15);
    for (const size_t row : {20u, 55u, 115u})
        for (const auto& [in, out] : {std::pair{"input_lufs", "output_lufs"}, std::pair{"input_mono_lufs", "output_mono_lufs"},
                                      std::pair{"input_correlation", "output_correlation"}})
            EXPECT_NEAR (value (row, out), value (row, in), 1e-3) << out << " at row " << row;

    EXPECT_NE (result.out.find ("mono check: Orvane leaves the loss in mono as it was"), std::string::npos) << result.out;
}

// The scope's density grid puts each known signal where a vectorscope must: the same signal in
// both channels on the vertical line, one channel inverted across, the left channel alone on
// the diagonal to the upper left. Bypassed, render's output picture is its input's, bin for bin.
TEST (StereoFigures, TheScopePutsKnownSignalsWhereTheyBelong)
{
    const size_t length = (size_t) (2.5 * sampleRate); // fewer frames than the scope keeps
    const auto left = noise (length, -20.0, 7);
    const struct
    {
        const char* name;
        soundFiles::Channels audio;
        double acrossPerUp; // the line the density lies on: across = acrossPerUp * up
        bool horizontal;
    } cases[] = {
        {"identical", {left, left}, 0.0, false},
        {"inverted", {left, scaled (left, -1.0f)}, 0.0, true},
        {"left-only", {left, std::vector<float> (length)}, -1.0, false},
        {"right-only", {std::vector<float> (length), left}, 1.0, false},
    };

    ScratchFolder folder;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto file = std::string (c.name) + ".wav";
        soundFiles::write (folder / file, SF_FORMAT_WAV | SF_FORMAT_FLOAT, sampleRate, c.audio);
        const auto result = runOrvane ({"analyze", file, "--scope", "scope.png", "--scope-size", "500x520", "--scope-data", "scope.tsv"},
                                       folder.path());
        ASSERT_EQ (result.exitCode, 0) << result.err;

        const auto png = toolFiles::readPngFacts (folder / "scope.png");
        EXPECT_TRUE (png.isPng);
        EXPECT_EQ (png.width, 500u);
        EXPECT_EQ (png.height, 520u);
        EXPECT_GT (png.bytes, 10000u);

        const auto rows = toolFiles::readTable (folder / "scope.tsv");
        ASSERT_EQ (rows.size(), 151u * 151u);
        const auto binWidth = std::stod (rows[1][0]) - std::stod (rows[0][0]);
        long counted = 0, offTheLine = 0;
        for (const auto& row : rows)
        {
            const auto across = std::stod (row[0]), up = std::stod (row[1]);
            const auto count = std::stol (row[2]);
            counted += count;
            const auto distance = c.horizontal ? std::abs (up) : std::abs (across - c.acrossPerUp * up);
            if (distance > binWidth)
                offTheLine += count;
        }
        // The picture spans 99.9 % of the samples: the loudest peaks beyond it are left out.
        EXPECT_LE (counted, (long) length);
        EXPECT_GE (counted, (long) length * 998 / 1000);
        EXPECT_LT (offTheLine, counted / 1000);
    }

    soundFiles::write (folder / "music.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, sampleRate, soundFiles::makeMusic (2, sampleRate, 5.0));
    const auto result = runOrvane (withPlugin ({"render", "music.wav", "-o", "out.wav", "--bypass", "--scope", "scope.png", "--scope-data", "scope.tsv"}),
                                   folder.path());
    ASSERT_EQ (result.exitCode, 0) << result.err;
    EXPECT_EQ (toolFiles::readPngFacts (folder / "scope.png").width, 1200u) << "input and output side by side";
    EXPECT_EQ (toolFiles::readHeader (folder / "scope.tsv"), (std::vector<std::string>{"across", "up", "input", "output"}));
    long differing = 0, total = 0;
    for (const auto& row : toolFiles::readTable (folder / "scope.tsv"))
        differing += std::abs (std::stol (row[2]) - std::stol (row[3])), total += std::stol (row[2]);
    EXPECT_GE (total, (1 << 17) * 998L / 1000) << "all the frames the scope keeps, but the loudest peaks";
    EXPECT_EQ (differing, 0);
}

// A mono file has no fold-down and no correlation: render and analyze say so in one line, the
// report leaves those columns out, and a scope, which needs two channels, is refused before
// anything is written.
TEST (StereoFigures, AMonoInputSaysSoAndSkipsWhatDoesNotApply)
{
    ScratchFolder folder;
    soundFiles::write (folder / "mono.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, sampleRate, soundFiles::makeMusic (1, sampleRate, 4.0));

    const auto rendered = runOrvane (withPlugin ({"render", "mono.wav", "-o", "out.wav", "--report-data", "report.tsv"}), folder.path());
    ASSERT_EQ (rendered.exitCode, 0) << rendered.err;
    EXPECT_EQ (lineAfter (rendered.out, "mono:       "), "the input is mono: no fold-down or phase correlation to measure");
    EXPECT_EQ (lineAfter (rendered.out, "phase:      "), "");
    EXPECT_EQ (toolFiles::readHeader (folder / "report.tsv"), (std::vector<std::string>{"seconds", "input_lufs", "output_lufs", "added_lufs"}));

    const auto analysed = runOrvane ({"analyze", "mono.wav"}, folder.path());
    ASSERT_EQ (analysed.exitCode, 0) << analysed.err;
    EXPECT_EQ (lineAfter (analysed.out, "mono:       "), "the file is mono: no fold-down or phase correlation to measure");

    const auto before = folder.listing();
    for (const auto& args : {std::vector<std::string>{"analyze", "mono.wav", "--scope", "scope.png"},
                             withPlugin ({"render", "mono.wav", "-o", "out2.wav", "--scope", "scope.png"})})
    {
        SCOPED_TRACE (args[0]);
        const auto result = runOrvane (args, folder.path());
        EXPECT_EQ (result.exitCode, 1);
        EXPECT_EQ (result.errorLines(), std::vector<std::string>{"orvane: mono.wav is mono: a vectorscope needs two channels"});
        EXPECT_EQ (folder.listing(), before);
    }
}
