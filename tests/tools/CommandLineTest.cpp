// The command line as a user meets it: every command's help and the version, and one table of
// every mistake it refuses. A mistake in the command line itself (an unknown command or option,
// a missing value, a value out of range, too many files) exits with 2; a command that could not
// do its work (a file it cannot read or write, a failing gnuplot) exits with 1. Either way: one
// line on stderr, ended, nothing on stdout, and no file left behind.

#include "SoundFiles.h"
#include "ToolProcess.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <fstream>
#include <sstream>

namespace
{
constexpr double sampleRate = 48000.0;

const std::vector<std::string> everyCommand{"describe", "render", "analyze", "plot", "bench", "snapshot", "editor", "version", "help"};

/** `args` with the built bundle named right after the command (so that a missing value at the
    end stays missing), for the commands that load it. */
std::vector<std::string> withPlugin (std::vector<std::string> args)
{
    for (const auto* loading : {"render", "plot", "bench", "describe", "editor"})
        if (! args.empty() && args[0] == loading)
            args.insert (args.begin() + 1, {"--plugin", ORVANE_TEST_BUNDLE});
    return args;
}

std::string joined (const std::vector<std::string>& args)
{
    std::string text;
    for (const auto& arg : args)
        text += (text.empty() ? "" : " ") + arg;
    return text;
}

bool endsItsLine (const std::string& text)
{
    return ! text.empty() && text.back() == '\n';
}
} // namespace

TEST (CommandLine, EveryMistakeIsOneLineAnExitCodeAndNoFile)
{
    ScratchFolder folder;
    const auto music = soundFiles::makeMusic (2, sampleRate, 1.0);
    soundFiles::write (folder / "in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, sampleRate, music);
    soundFiles::write (folder / "mono.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, sampleRate, {music[0]});
    soundFiles::write (folder / "rate4k.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 4000.0, soundFiles::makeMusic (2, 4000.0, 1.0));
    soundFiles::write (folder / "rate400k.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 400000.0, soundFiles::makeMusic (2, 400000.0, 0.2));
    std::filesystem::create_directory (folder / "sub");

    // A gnuplot that fails as a broken installation does, found first on PATH.
    ScratchFolder brokenTools;
    {
        std::ofstream script (brokenTools / "gnuplot");
        script << "#!/bin/sh\necho 'gnuplot: cannot open the terminal' >&2\nexit 1\n";
    }
    std::filesystem::permissions (brokenTools / "gnuplot", std::filesystem::perms::owner_all);
    const auto brokenGnuplot = "PATH=" + brokenTools.path().string() + ":" + std::getenv ("PATH");

    const struct
    {
        std::vector<std::string> args;
        int exitCode;
        const char* expected;
        bool withBrokenGnuplot = false;
    } cases[] = {
        // The command itself.
        {{"frobnicate"}, 2, "there is no command frobnicate; the commands are describe, render, analyze, plot, bench"},
        {{"help", "frobnicate"}, 2, "there is no command frobnicate"},
        {{"help", "render", "plot"}, 2, "help takes one command"},
        {{"version", "extra"}, 2, "version takes no arguments"},
        {{"describe", "extra"}, 2, "describe takes no file"},
        {{"describe", "--frobnicate"}, 2, "unknown argument --frobnicate"},

        // render: the values it takes.
        {{"render", "in.wav", "--frobnicate"}, 2, "unknown argument --frobnicate"},
        {{"render", "in.wav", "--level"}, 2, "--level needs a value"},
        {{"render", "in.wav", "mono.wav"}, 2, "render takes one input file, not in.wav mono.wav"},
        {{"render", "in.wav", "--bits", "20"}, 2, "--bits must be 16, 24 or 32, not 20"},
        {{"render", "in.wav", "--bits", "sixteen"}, 2, "--bits must be 16, 24 or 32"},
        {{"render", "in.wav", "--block", "0"}, 2, "--block must be a whole number between 1 and 65536, not 0"},
        {{"render", "in.wav", "--block", "65537"}, 2, "--block must be a whole number between 1 and 65536"},
        {{"render", "in.wav", "--block", "1.5"}, 2, "--block must be a whole number"},
        {{"render", "in.wav", "--max-block", "0"}, 2, "--max-block must be a whole number between 1 and 65536"},
        {{"render", "in.wav", "--max-block", "100000"}, 2, "--max-block must be a whole number between 1 and 65536"},
        {{"render", "in.wav", "--seconds", "5"}, 2, "--seconds sets the length of the built-in test signal, not of an input file"},
        {{"render", "--seconds", "0.5"}, 2, "--seconds must be between 1 and 300"},
        {{"render", "--seconds", "301"}, 2, "--seconds must be between 1 and 300"},
        {{"render", "in.wav", "--level", "100"}, 2, "--level 100 is outside -36.0dB to -14.0dB"},
        {{"render", "in.wav", "--level", "-40"}, 2, "--level -40 is outside -36.0dB to -14.0dB"},
        {{"render", "in.wav", "--level", "loud"}, 2, "--level loud is not a number"},
        {{"render", "in.wav", "--time", "-5"}, 2, "--time -5 is outside 10.0ms to 300.0ms"},
        {{"render", "in.wav", "--time", "301"}, 2, "--time 301 is outside 10.0ms to 300.0ms"},
        {{"render", "in.wav", "--report", "r.png", "--report-size", "100x100"}, 2, "--report-size must be <width>x<height>"},
        {{"render", "in.wav", "--scope", "s.png", "--scope-size", "wide"}, 2, "--scope-size must be <width>x<height>"},
        {{"render", "in.wav", "-o", "out.mp3"}, 2, "one of .wav, .aiff, .aif or .flac"},
        {{"render", "in.wav", "-o", "out.aiff", "--bits", "32"}, 2, "AIFF and FLAC take --bits 16 or 24"},

        // render: what it cannot do.
        {{"render", "rate4k.wav", "-o", "out.wav"}, 1, "rate4k.wav has a sample rate of 4000 Hz; Orvane takes 8 to 384 kHz"},
        {{"render", "rate400k.wav", "-o", "out.wav"}, 1, "rate400k.wav has a sample rate of 400000 Hz; Orvane takes 8 to 384 kHz"},
        {{"render", "in.wav", "-o", "out.wav", "--report", "missing/r.png"}, 1, "cannot write"},
        {{"render", "in.wav", "-o", "out.wav", "--report-data", "missing/r.tsv"}, 1, "cannot write"},
        {{"render", "in.wav", "-o", "out.wav", "--scope-data", "sub"}, 1, "it is a folder"},
        {{"render", "in.wav", "-o", "out.wav", "--report", "in.wav"}, 1, "is the input file itself"},
        {{"render", "in.wav", "-o", "out.wav", "--report-data", "out.wav"}, 1, "and the output are the same file"},
        {{"render", "in.wav", "-o", "out.wav", "--report", "p.png", "--scope", "p.png"}, 1, "and the report are the same file"},
        {{"render", "in.wav", "-o", "out.wav", "--report", "r.png"}, 1, "gnuplot could not draw", true},
        {{"render", "in.wav", "-o", "out.wav", "--scope", "s.png", "--report-data", "r.tsv"}, 1, "gnuplot could not draw", true},

        // analyze.
        {{"analyze"}, 2, "analyze needs the file to read"},
        {{"analyze", "in.wav", "mono.wav"}, 2, "analyze takes one file, not in.wav mono.wav"},
        {{"analyze", "in.wav", "--level", "-20"}, 2, "unknown argument --level"},
        {{"analyze", "in.wav", "--scope-size", "1x1"}, 2, "--scope-size must be <width>x<height>"},
        {{"analyze", "missing.wav"}, 1, "no such file"},
        {{"analyze", "in.wav", "--scope", "in.wav"}, 1, "is the input file itself"},
        {{"analyze", "in.wav", "--report", "r.png", "--report-data", "r.tsv"}, 1, "gnuplot could not draw", true},

        // plot.
        {{"plot"}, 2, "plot needs the kind of picture; it draws: response"},
        {{"plot", "spectrum", "x.png"}, 2, "plot cannot draw \"spectrum\""},
        {{"plot", "response"}, 2, "plot response needs the name of one PNG to write"},
        {{"plot", "response", "a.png", "b.png"}, 2, "plot response needs the name of one PNG to write"},
        {{"plot", "response", "a.png", "--size", "10x10"}, 2, "--size must be <width>x<height>"},
        {{"plot", "response", "a.png", "--settle", "-1"}, 2, "--settle must be between 0 and 3600"},
        {{"plot", "response", "a.png", "--measure", "0.5"}, 2, "--measure must be between 1 and 3600"},
        {{"plot", "response", "a.png", "--time", "5"}, 2, "--time 5 is outside 10.0ms to 300.0ms"},
        {{"plot", "response", "a.png", "--frobnicate"}, 2, "unknown argument --frobnicate"},
        {{"plot", "response", "missing/a.png"}, 1, "cannot write"},
        {{"plot", "response", "a.png", "--settle", "0", "--measure", "1"}, 1, "gnuplot could not draw", true},

        // bench, editor, snapshot.
        {{"bench", "--rate", "1000"}, 2, "--rate must be between 8000 and 384000"},
        {{"bench", "--block", "0"}, 2, "--block must be between 1 and 65536"},
        {{"bench", "--frobnicate"}, 2, "unknown argument --frobnicate"},
        {{"bench", "--instances", "0"}, 2, "--instances must be between 1 and 256"},
        {{"editor", "--scale", "9"}, 2, "--scale must be between 1 and 4"},
        {{"snapshot"}, 2, "snapshot needs the name of the PNG to write"},
        {{"snapshot", "s.png", "--seconds", "100"}, 2, "--seconds must be between 0.1 and 60"},
    };

    const auto before = folder.listing();
    for (const auto& c : cases)
    {
        SCOPED_TRACE ("orvane " + joined (c.args));
        const auto result = runOrvane (withPlugin (c.args), folder.path(), c.withBrokenGnuplot ? std::vector<std::string>{brokenGnuplot} : std::vector<std::string>{});
        EXPECT_EQ (result.exitCode, c.exitCode) << result.err;
        const auto lines = result.errorLines();
        ASSERT_EQ (lines.size(), 1u) << result.err;
        EXPECT_EQ (lines[0].rfind ("orvane: ", 0), 0u) << lines[0];
        EXPECT_NE (lines[0].find (c.expected), std::string::npos) << lines[0];
        EXPECT_TRUE (endsItsLine (result.err));
        EXPECT_EQ (result.out, "");
        EXPECT_EQ (folder.listing(), before);
    }
}

// The version orvane prints is the project's, the one the package is named by, and the one the
// plug-in tells a host it is.
TEST (CommandLine, TheVersionIsTheProjectsAndThePlugInsOwn)
{
    ScratchFolder folder;
    for (const auto& args : {std::vector<std::string>{"--version"}, {"-V"}, {"version"}})
    {
        SCOPED_TRACE (args[0]);
        const auto result = runOrvane (args, folder.path());
        EXPECT_EQ (result.exitCode, 0);
        EXPECT_EQ (result.out, std::string ("orvane ") + ORVANE_VERSION + "\n");
        EXPECT_EQ (result.err, "");
    }

    const auto described = runOrvane ({"describe", "--plugin", ORVANE_TEST_BUNDLE}, folder.path());
    ASSERT_EQ (described.exitCode, 0) << described.err;
    EXPECT_NE (described.out.find (std::string ("\nversion:    ") + ORVANE_VERSION + "\n"), std::string::npos) << described.out;
}

// `orvane help <command>`, `<command> --help` and `<command> -h` print the same usage of that
// command on stdout and exit 0, whatever else is on the line; the overview lists every command.
TEST (CommandLine, EveryCommandHasItsHelp)
{
    ScratchFolder folder;
    for (const auto& command : everyCommand)
    {
        SCOPED_TRACE (command);
        const auto help = runOrvane ({"help", command}, folder.path());
        EXPECT_EQ (help.exitCode, 0);
        EXPECT_EQ (help.err, "");
        EXPECT_EQ (help.out.rfind ("  orvane " + command, 0), 0u) << help.out;
        EXPECT_TRUE (endsItsLine (help.out));
        EXPECT_NE (help.out.find ("\n\n" + command + " "), std::string::npos) << "a description after the synopsis:\n"
                                                                              << help.out;

        for (const auto& asked : {std::vector<std::string>{command, "--help"}, {command, "-h"}, {command, "--frobnicate", "--help"}})
        {
            const auto result = runOrvane (asked, folder.path());
            EXPECT_EQ (result.exitCode, 0) << joined (asked);
            EXPECT_EQ (result.out, help.out) << joined (asked);
            EXPECT_EQ (result.err, "") << joined (asked);
        }
    }

    for (const auto& asked : {std::vector<std::string>{"--help"}, {"-h"}, {"help"}})
    {
        SCOPED_TRACE (asked[0]);
        const auto overview = runOrvane (asked, folder.path());
        EXPECT_EQ (overview.exitCode, 0);
        EXPECT_TRUE (endsItsLine (overview.out));
        for (const auto& command : everyCommand)
            EXPECT_NE (overview.out.find ("\n  orvane " + command), std::string::npos) << command << " is missing:\n"
                                                                                       << overview.out;
    }

    // Nothing at all is a mistake: the overview goes to stderr.
    const auto nothing = runOrvane ({}, folder.path());
    EXPECT_EQ (nothing.exitCode, 2);
    EXPECT_EQ (nothing.out, "");
    EXPECT_NE (nothing.err.find ("\n  orvane bench"), std::string::npos) << nothing.err;
}

// What orvane prints ends its line, so that the shell's prompt starts on a line of its own, on
// a terminal (with the progress bar) and in a pipe, including the clipping note of an integer
// output and the pictures' lines.
TEST (CommandLine, EveryMessageEndsItsLine)
{
    ScratchFolder folder;
    auto loud = soundFiles::makeMusic (2, sampleRate, 2.0);
    for (auto& channel : loud)
        for (auto& sample : channel)
            sample *= 4.0f;
    soundFiles::write (folder / "loud.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, sampleRate, loud);

    const std::vector<std::string> args{"render", "loud.wav", "-o", "out.wav", "--bits", "16", "--report-data", "r.tsv", "--scope-data", "s.tsv"};
    const auto piped = runOrvane (withPlugin (args), folder.path());
    ASSERT_EQ (piped.exitCode, 0) << piped.err;
    EXPECT_TRUE (endsItsLine (piped.out));
    EXPECT_NE (piped.out.find ("\nclipped:    "), std::string::npos) << piped.out;
    EXPECT_NE (piped.out.find (" samples over full scale were clipped for the integer format\n"), std::string::npos) << piped.out;

    const auto shown = runOrvaneOnTerminal (withPlugin (args), folder.path());
    EXPECT_TRUE (endsItsLine (shown)) << shown;
    EXPECT_NE (shown.find ("rendering ["), std::string::npos) << shown;
}
