// `orvane render` as a user runs it: the built program in its own process, the built bundle
// through the VST3 interface, real files of every format libsndfile reads and writes.

#include "SoundFiles.h"
#include "ToolProcess.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <csignal>
#include <fstream>
#include <thread>

namespace
{
constexpr double sampleRate = 48000.0;

std::vector<std::string> withPlugin (std::vector<std::string> args)
{
    args.insert (args.end(), {"--plugin", ORVANE_TEST_BUNDLE});
    return args;
}

std::string readBytes (const std::filesystem::path& path)
{
    std::ifstream in (path, std::ios::binary);
    return {std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>()};
}

/** One line on stderr, naming the problem, and nothing on stdout. */
void expectOneErrorLine (const ToolResult& result, const std::string& expected)
{
    EXPECT_NE (result.exitCode, 0);
    const auto lines = result.errorLines();
    ASSERT_EQ (lines.size(), 1u) << result.err;
    EXPECT_EQ (lines[0].rfind ("orvane: ", 0), 0u) << lines[0];
    EXPECT_NE (lines[0].find (expected), std::string::npos) << lines[0];
    EXPECT_EQ (result.out, "");
}

/** The lag (within +-maxLag) at which `output` correlates best with `input`, over channel 0. */
int bestLag (const soundFiles::Channels& input, const soundFiles::Channels& output, int maxLag)
{
    int best = 0;
    double bestCorrelation = -1.0e30;
    const auto length = (int) std::min (input[0].size(), output[0].size());
    for (int lag = -maxLag; lag <= maxLag; ++lag)
    {
        double sum = 0.0;
        for (int i = maxLag; i < length - maxLag; ++i)
            sum += (double) input[0][(size_t) i] * output[0][(size_t) (i + lag)];
        if (sum > bestCorrelation)
            bestCorrelation = sum, best = lag;
    }
    return best;
}
} // namespace

// Bypass is the input delayed by the reported latency: once that latency is taken out again,
// every sample of the output must be the decoded input, including the last ones, which only the
// flush at the end brings out of the plug-in.
TEST (RenderCommand, ReadsEveryFormatAndWritesTheInputBackAlignedAndExactlyAsLong)
{
    const struct
    {
        const char* name;
        int format, channels;
    } cases[] = {
        {"wav16.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2},
        {"wav24.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 2},
        {"float.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2},
        {"mono.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1},
        {"stereo.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_24, 2},
        {"stereo.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2},
        {"mono.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 1},
        {"stereo.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 2},
        {"stereo.opus", SF_FORMAT_OGG | SF_FORMAT_OPUS, 2},
        {"stereo.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 2},
    };

    ScratchFolder folder;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        soundFiles::write (folder / c.name, c.format, sampleRate, soundFiles::makeMusic (c.channels, sampleRate, 2.3));
        const auto input = soundFiles::read (folder / c.name);
        ASSERT_EQ (input.channels, c.channels);

        const auto result = runOrvane (withPlugin ({"render", c.name, "-o", "out.wav", "--bypass"}), folder.path());
        ASSERT_EQ (result.exitCode, 0) << result.err;
        EXPECT_EQ (result.err, "") << "no progress bar when stderr is not a terminal";

        const auto output = soundFiles::read (folder / "out.wav");
        EXPECT_EQ (output.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
        EXPECT_EQ (output.channels, c.channels);
        EXPECT_EQ (output.sampleRate, sampleRate);
        ASSERT_EQ (output.audio[0].size(), input.audio[0].size());
        EXPECT_EQ (soundFiles::maxDifference (input.audio, output.audio), 0.0f);
    }
}

TEST (RenderCommand, WritesTheFormatTheExtensionAndBitsAskFor)
{
    const struct
    {
        const char* output;
        const char* bits;
        int format;
        float tolerance; // quantisation, with 16-bit dither
    } cases[] = {
        {"out.wav", nullptr, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 0.0f},
        {"out32.wav", "32", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 0.0f},
        {"out24.wav", "24", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 1.5f / 8388608.0f},
        {"out16.wav", "16", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2.5f / 32768.0f},
        {"out.aiff", nullptr, SF_FORMAT_AIFF | SF_FORMAT_PCM_24, 1.5f / 8388608.0f},
        {"out16.aif", "16", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 2.5f / 32768.0f},
        {"out.flac", nullptr, SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 1.5f / 8388608.0f},
        {"out16.flac", "16", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2.5f / 32768.0f},
    };

    ScratchFolder folder;
    soundFiles::write (folder / "in.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, sampleRate, soundFiles::makeMusic (2, sampleRate, 1.5));
    const auto input = soundFiles::read (folder / "in.wav");

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.output);
        std::vector<std::string> args{"render", "in.wav", "-o", c.output, "--bypass"};
        if (c.bits != nullptr)
            args.insert (args.end(), {"--bits", c.bits});
        const auto result = runOrvane (withPlugin (args), folder.path());
        ASSERT_EQ (result.exitCode, 0) << result.err;

        const auto output = soundFiles::read (folder / c.output);
        EXPECT_EQ (output.format, c.format);
        ASSERT_EQ (output.audio.size(), 2u);
        ASSERT_EQ (output.audio[0].size(), input.audio[0].size());
        EXPECT_LE (soundFiles::maxDifference (input.audio, output.audio), c.tolerance);
    }
}

// The processed output keeps the input's timing: the dry signal dominates it, so it lines up
// with the input at lag 0, and the summary shows the loudness of both.
TEST (RenderCommand, ProcessesAlignedAndPrintsTheLoudness)
{
    ScratchFolder folder;
    soundFiles::write (folder / "song.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, sampleRate, soundFiles::makeMusic (2, sampleRate, 6.0));
    const auto result = runOrvane (withPlugin ({"render", "song.flac", "-o", "song-orvane.flac", "--level", "-14"}), folder.path());
    ASSERT_EQ (result.exitCode, 0) << result.err;

    const auto input = soundFiles::read (folder / "song.flac");
    const auto output = soundFiles::read (folder / "song-orvane.flac");
    ASSERT_EQ (output.audio[0].size(), input.audio[0].size());
    EXPECT_EQ (bestLag (input.audio, output.audio, 64), 0);
    EXPECT_GT (soundFiles::maxDifference (input.audio, output.audio), 0.001f) << "the effect did something";

    EXPECT_NE (result.out.find ("(FLAC, 24-bit, latency removed, 288000 samples)"), std::string::npos) << result.out;
    EXPECT_NE (result.out.find ("loudness:   input short-term -"), std::string::npos) << result.out;
    EXPECT_NE (result.out.find ("output short-term -"), std::string::npos) << result.out;
}

TEST (RenderCommand, RendersTheBuiltInTestSignalWithoutAnInput)
{
    ScratchFolder folder;
    const auto result = runOrvane (withPlugin ({"render"}), folder.path());
    ASSERT_EQ (result.exitCode, 0) << result.err;
    const auto output = soundFiles::read (folder / "orvane-render.wav");
    EXPECT_EQ (output.channels, 2);
    EXPECT_EQ (output.audio[0].size(), (size_t) (8 * sampleRate));
    EXPECT_NE (result.out.find ("built-in test signal"), std::string::npos);
}

TEST (RenderCommand, ShowsAProgressBarOnlyOnATerminal)
{
    ScratchFolder folder;
    soundFiles::write (folder / "in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, sampleRate, soundFiles::makeMusic (2, sampleRate, 1.0));
    const auto shown = runOrvaneOnTerminal (withPlugin ({"render", "in.wav", "-o", "out.wav"}), folder.path());
    EXPECT_NE (shown.find ("rendering ["), std::string::npos) << shown;
    EXPECT_NE (shown.find ("100%"), std::string::npos) << shown;

    const auto piped = runOrvane (withPlugin ({"render", "in.wav", "-o", "out.wav"}), folder.path());
    ASSERT_EQ (piped.exitCode, 0);
    EXPECT_EQ (piped.err, "");
}

// Every failure: one line that says what is wrong, a non-zero exit, and nothing left behind: no
// output, no temporary file, an existing output untouched and the input intact.
TEST (RenderCommand, FailsWithOneLineAndLeavesNothingBehind)
{
    ScratchFolder folder;
    const auto music = soundFiles::makeMusic (2, sampleRate, 3.0);
    soundFiles::write (folder / "in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, sampleRate, music);
    soundFiles::write (folder / "surround.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, sampleRate,
                       {music[0], music[1], music[0]});
    std::ofstream (folder / "notes.wav") << "these are not audio samples\n";
    std::filesystem::create_directory (folder / "sub");
    std::filesystem::create_symlink (folder / "in.wav", folder / "link.wav");
    std::filesystem::create_hard_link (folder / "in.wav", folder / "sub" / "hard.wav");

    // Cut-short files: the header (WAV) or the stream (FLAC, MP3, Ogg) announces more audio.
    for (const auto& [name, format] : {std::pair{"cut.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16},
                                       std::pair{"cut.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
                                       std::pair{"cut.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III},
                                       std::pair{"cut.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS}})
    {
        soundFiles::write (folder / "whole", format, sampleRate, music);
        const auto bytes = readBytes (folder / "whole");
        std::ofstream (folder / name, std::ios::binary).write (bytes.data(), (std::streamsize) (bytes.size() * 6 / 10));
        std::filesystem::remove (folder / "whole");
    }

    std::ofstream (folder / "existing.wav") << "an earlier render";
    const auto inputBytes = readBytes (folder / "in.wav");

    const struct
    {
        std::vector<std::string> args;
        const char* expected;
    } cases[] = {
        {{"render", "surround.wav", "-o", "out.wav"}, "has 3 channels; Orvane takes mono or stereo"},
        {{"render", "notes.wav", "-o", "out.wav"}, "cannot read"},
        {{"render", "missing.wav", "-o", "out.wav"}, "no such file"},
        {{"render", "cut.wav", "-o", "out.wav"}, "cut.wav is truncated"},
        {{"render", "cut.flac", "-o", "existing.wav"}, "cut.flac is truncated"},
        {{"render", "cut.mp3", "-o", "existing.wav"}, "cut.mp3 is truncated"},
        {{"render", "cut.ogg", "-o", "existing.wav"}, "cut.ogg is truncated"},
        {{"render", "in.wav", "-o", "no-such-folder/out.wav"}, "cannot write"},
        {{"render", "in.wav", "-o", "in.wav/out.wav"}, "cannot write"},
        {{"render", "in.wav", "-o", "sub"}, "cannot write"},
        {{"render", "in.wav", "-o", "in.wav"}, "is the input file itself"},
        {{"render", "in.wav", "-o", "sub/../in.wav"}, "is the input file itself"},
        {{"render", "in.wav", "-o", "link.wav"}, "is the input file itself"},
        {{"render", "link.wav", "-o", "sub/hard.wav"}, "is the input file itself"},
        {{"render", "in.wav", "-o", "out.mp3"}, "one of .wav, .aiff, .aif or .flac"},
        {{"render", "in.wav", "-o", "out.flac", "--bits", "32"}, "AIFF and FLAC take --bits 16 or 24"},
        {{"render", "in.wav", "-o", "out.wav", "--plugin", "nowhere.vst3"}, "no plug-in bundle"},
    };

    const auto before = folder.listing();
    for (const auto& c : cases)
    {
        std::string command;
        for (const auto& arg : c.args)
            command += arg + " ";
        SCOPED_TRACE (command);

        auto args = c.args;
        if (std::find (args.begin(), args.end(), "--plugin") == args.end())
            args = withPlugin (args);
        expectOneErrorLine (runOrvane (args, folder.path()), c.expected);
        EXPECT_EQ (folder.listing(), before);
        EXPECT_EQ (readBytes (folder / "existing.wav"), "an earlier render");
        EXPECT_EQ (readBytes (folder / "in.wav"), inputBytes);
    }
}

TEST (RenderCommand, AnInterruptedRenderLeavesNoFileBehind)
{
    ScratchFolder folder;
    soundFiles::write (folder / "long.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, sampleRate, soundFiles::makeMusic (2, sampleRate, 120.0));
    const auto before = folder.listing();

    ToolProcess render (withPlugin ({"render", "long.wav", "-o", "out.wav"}), folder.path());
    // Interrupt once the render is under way, that is once its temporary file exists.
    for (int i = 0; i < 3000 && folder.listing() == before; ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    ASSERT_NE (folder.listing(), before) << "the render never started writing";
    kill (render.getPid(), SIGINT);

    const auto result = render.wait();
    expectOneErrorLine (result, "interrupted");
    EXPECT_EQ (folder.listing(), before);
}

/** This process's resident memory now, from /proc/self/status (kB). */
static long residentKbNow()
{
    std::ifstream status ("/proc/self/status");
    for (std::string line; std::getline (status, line);)
        if (line.rfind ("VmRSS:", 0) == 0)
            return std::stol (line.substr (6));
    return -1;
}

/** `minutes` of the music-like signal, written ten seconds at a time so that this process stays small. */
static void writeLongFile (const std::filesystem::path& path, int minutes)
{
    SF_INFO info{};
    info.samplerate = (int) sampleRate;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    auto* file = sf_open (path.c_str(), SFM_WRITE, &info);
    ASSERT_NE (file, nullptr);
    {
        const auto chunk = soundFiles::makeMusic (2, sampleRate, 10.0);
        std::vector<float> interleaved (chunk[0].size() * 2);
        for (size_t i = 0; i < chunk[0].size(); ++i)
            interleaved[2 * i] = chunk[0][i], interleaved[2 * i + 1] = chunk[1][i];
        for (int part = 0; part < minutes * 6; ++part)
            sf_writef_float (file, interleaved.data(), (sf_count_t) chunk[0].size());
    }
    sf_close (file);
}

// Ten minutes of 48 kHz stereo are 230 MB as floats: a render that held the file would need
// several times that. Streamed, the peak resident memory of the process stays under 80 MB and
// does not grow with the length (compared with a one-minute render of the same material).
// A child's peak as wait4 reports it includes what it shared with this process when it was
// forked, so this process keeps itself small (and checks it) while orvane runs.
TEST (RenderCommand, RendersTenMinutesInFlatMemory)
{
    ScratchFolder folder;
    writeLongFile (folder / "minute.wav", 1);
    writeLongFile (folder / "ten-minutes.wav", 10);
    const auto ownResidentKb = residentKbNow();
    EXPECT_LT (ownResidentKb, 16 * 1024) << "this test process is too big to measure a child's peak memory";

    const auto shortRun = runOrvane (withPlugin ({"render", "minute.wav", "-o", "minute-out.flac"}), folder.path());
    const auto longRun = runOrvane (withPlugin ({"render", "ten-minutes.wav", "-o", "ten-minutes-out.flac"}), folder.path());
    ASSERT_EQ (shortRun.exitCode, 0) << shortRun.err;
    ASSERT_EQ (longRun.exitCode, 0) << longRun.err;

    EXPECT_LT (longRun.maxResidentKb, 80 * 1024);
    EXPECT_LT (longRun.maxResidentKb - shortRun.maxResidentKb, 8 * 1024);
    RecordProperty ("ResidentKbOfThisTest", std::to_string (ownResidentKb));
    RecordProperty ("MaxResidentKbOneMinute", std::to_string (shortRun.maxResidentKb));
    RecordProperty ("MaxResidentKbTenMinutes", std::to_string (longRun.maxResidentKb));

    SF_INFO written{};
    auto* output = sf_open ((folder / "ten-minutes-out.flac").c_str(), SFM_READ, &written);
    ASSERT_NE (output, nullptr);
    EXPECT_EQ (written.frames, (sf_count_t) (600 * sampleRate));
    sf_close (output);
}
