// The built Orvane.lv2 through Debian's LV2 command-line tools, as a user or a DAW's scanner
// meets it: lv2ls and lv2info discover it on LV2_PATH, sord_validate checks its Turtle files
// against the LV2 schemas, and lv2apply renders audio through it, which must equal what
// `orvane render` makes through Orvane.vst3 sample for sample.

#include <gtest/gtest.h>

#include "helpers/ExpectedLatency.h"
#include "helpers/TestSignals.h"

#include <juce_audio_formats/juce_audio_formats.h>

namespace
{
struct Outcome
{
    int exitCode = -1;
    juce::String output; // stdout and stderr
};

/** Runs a command with LV2_PATH naming only the folder of the built bundle. */
Outcome runTool (juce::StringArray arguments)
{
    arguments.insert (0, "LV2_PATH=" + juce::File (ORVANE_TEST_LV2_BUNDLE).getParentDirectory().getFullPathName());
    arguments.insert (0, "/usr/bin/env");
    juce::ChildProcess process;
    Outcome outcome;
    if (! process.start (arguments))
    {
        outcome.output = "could not start " + arguments.joinIntoString (" ");
        return outcome;
    }
    outcome.output = process.readAllProcessOutput();
    if (process.waitForProcessToFinish (120000))
        outcome.exitCode = (int) process.getExitCode();
    return outcome;
}

const juce::String pluginUri = "https://kestova.example/plugins/orvane";

juce::File scratchFolder()
{
    auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("orvane-lv2-tools-test");
    folder.createDirectory();
    return folder;
}

bool writeFloatWav (const juce::File& file, const juce::AudioBuffer<float>& audio, double sampleRate)
{
    file.deleteFile();
    auto stream = file.createOutputStream();
    if (stream == nullptr)
        return false;
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), sampleRate, (unsigned) audio.getNumChannels(), 32, {}, 0));
    if (writer == nullptr)
        return false;
    stream.release();
    return writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
}

juce::AudioBuffer<float> readWav (const juce::File& file, double& sampleRate)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
    juce::AudioBuffer<float> audio;
    if (reader == nullptr)
        return audio;
    sampleRate = reader->sampleRate;
    audio.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);
    return audio;
}
} // namespace

TEST (Lv2Tools, Lv2lsAndLv2infoFindThePluginAndItsPortsOnTheLv2Path)
{
    const auto listed = runTool ({ ORVANE_LV2LS });
    ASSERT_EQ (listed.exitCode, 0) << listed.output;
    EXPECT_EQ (listed.output.trim(), pluginUri) << "the build folder holds exactly this one plug-in";

    const auto info = runTool ({ ORVANE_LV2INFO, pluginUri });
    ASSERT_EQ (info.exitCode, 0) << info.output;
    for (const char* line : { "Name:              Orvane", "Author:            Kestova", "X11UI", "Has latency:       yes" })
        EXPECT_TRUE (info.output.contains (line)) << line << "\n" << info.output;

    // Every port, by symbol: stereo audio in and out, the atom ports, the host's controls and the
    // three parameters.
    for (const char* symbol : { "audio_in_1", "audio_in_2", "audio_out_1", "audio_out_2", "in", "out", "latency",
                                "freeWheeling", "enabled", "level", "time", "bypass" })
        EXPECT_TRUE (info.output.contains (juce::String ("Symbol:      ") + symbol + "\n")) << symbol;
    EXPECT_TRUE (info.output.contains ("Port 11:") && ! info.output.contains ("Port 12:")) << "twelve ports";
}

TEST (Lv2Tools, SordValidateAcceptsTheTurtleFilesAgainstTheLv2Schemas)
{
    juce::StringArray arguments { ORVANE_SORD_VALIDATE };
    for (const auto& schema : juce::File (ORVANE_LV2_SCHEMA_DIR).findChildFiles (juce::File::findFiles, true, "*.ttl"))
        arguments.add (schema.getFullPathName());
    const auto turtle = juce::File (ORVANE_TEST_LV2_BUNDLE).findChildFiles (juce::File::findFiles, false, "*.ttl");
    ASSERT_EQ (turtle.size(), 3) << "manifest.ttl, dsp.ttl and ui.ttl";
    for (const auto& file : turtle)
        arguments.add (file.getFullPathName());

    const auto validated = runTool (arguments);
    EXPECT_EQ (validated.exitCode, 0) << validated.output;
    EXPECT_TRUE (validated.output.contains ("Found 0 errors")) << validated.output;
}

namespace
{
struct RenderCase
{
    const char* name;
    double sampleRate;
    juce::StringArray lv2applyControls, orvaneOptions;
};

std::vector<RenderCase> renderCases()
{
    std::vector<RenderCase> cases;
    for (double rate : { 44100.0, 96000.0 })
    {
        cases.push_back ({ "Defaults", rate, {}, {} });
        cases.push_back ({ "MostWetFastestRelease", rate, { "-c", "level", "-14", "-c", "time", "10" }, { "--level", "-14", "--time", "10" } });
        cases.push_back ({ "LeastWetSlowestRelease", rate, { "-c", "level", "-36", "-c", "time", "300" }, { "--level", "-36", "--time", "300" } });
        cases.push_back ({ "BypassOn", rate, { "-c", "bypass", "1" }, { "--bypass" } });
    }
    return cases;
}

class Lv2applyRender : public testing::TestWithParam<RenderCase>
{
};
} // namespace

TEST_P (Lv2applyRender, EqualsOrvaneRenderThroughTheVst3SampleForSample)
{
    // lv2apply offers the plug-in no features and runs it one sample at a time; without an
    // announced maximum the plug-in prepares for 512 samples. `orvane render` is told the same
    // (--block 1 --max-block 512), so both formats run the same code on the same blocks. lv2apply
    // writes the output as it comes, the latency still in it; orvane removes it.
    const auto& c = GetParam();
    const auto folder = scratchFolder();
    const auto tag = juce::String (c.name) + "-" + juce::String ((int) c.sampleRate);
    const auto input = folder.getChildFile ("input-" + tag + ".wav");
    const auto viaLv2 = folder.getChildFile ("lv2apply-" + tag + ".wav");
    const auto viaVst3 = folder.getChildFile ("orvane-" + tag + ".wav");

    // A sine pair with noise: the dry and the wet paths, and the gain stages, all have work.
    const int numSamples = (int) (c.sampleRate * 0.2);
    juce::AudioBuffer<float> material (2, numSamples);
    const auto left = TestSignals::sine (220.0, 0.5, c.sampleRate, numSamples);
    const auto right = TestSignals::sine (330.0, 0.4, c.sampleRate, numSamples, 1.0);
    const auto noise = TestSignals::noise (0.2, numSamples, 5);
    for (int n = 0; n < numSamples; ++n)
    {
        material.setSample (0, n, left[(size_t) n] + noise[(size_t) n]);
        material.setSample (1, n, right[(size_t) n] - noise[(size_t) n]);
    }
    ASSERT_TRUE (writeFloatWav (input, material, c.sampleRate));

    juce::StringArray lv2apply { ORVANE_LV2APPLY, "-i", input.getFullPathName(), "-o", viaLv2.getFullPathName() };
    lv2apply.addArray (c.lv2applyControls);
    lv2apply.add (pluginUri);
    const auto appliedOutcome = runTool (lv2apply);
    ASSERT_EQ (appliedOutcome.exitCode, 0) << appliedOutcome.output;

    juce::StringArray orvane { ORVANE_COMMAND, "render", input.getFullPathName(), "--output", viaVst3.getFullPathName(),
                               "--plugin", ORVANE_TEST_BUNDLE, "--block", "1", "--max-block", "512" };
    orvane.addArray (c.orvaneOptions);
    const auto renderedOutcome = runTool (orvane);
    ASSERT_EQ (renderedOutcome.exitCode, 0) << renderedOutcome.output;

    double lv2Rate = 0.0, vst3Rate = 0.0;
    const auto lv2 = readWav (viaLv2, lv2Rate);
    const auto vst3 = readWav (viaVst3, vst3Rate);
    ASSERT_EQ (lv2Rate, c.sampleRate);
    ASSERT_EQ (vst3Rate, c.sampleRate);
    ASSERT_EQ (lv2.getNumChannels(), 2);
    ASSERT_EQ (vst3.getNumChannels(), 2);
    ASSERT_EQ (lv2.getNumSamples(), numSamples);
    ASSERT_EQ (vst3.getNumSamples(), numSamples);

    const int latency = expectedLatency::samplesAt (c.sampleRate);
    ASSERT_GT (latency, 0);
    for (int ch = 0; ch < 2; ++ch)
        for (int n = 0; n + latency < numSamples; ++n)
            ASSERT_EQ (lv2.getSample (ch, n + latency), vst3.getSample (ch, n)) << "channel " << ch << ", sample " << n;

    // Not two copies of the input: bypass gives it exactly, every other case changes it.
    float largestChange = 0.0f;
    for (int ch = 0; ch < 2; ++ch)
        for (int n = 0; n + latency < numSamples; ++n)
            largestChange = std::max (largestChange, std::abs (vst3.getSample (ch, n) - material.getSample (ch, n)));
    if (c.orvaneOptions.contains ("--bypass"))
        EXPECT_EQ (largestChange, 0.0f);
    else
        EXPECT_GT (largestChange, 0.01f);

    for (const auto& file : { input, viaLv2, viaVst3 })
        file.deleteFile();
}

INSTANTIATE_TEST_SUITE_P (Lv2Tools, Lv2applyRender, testing::ValuesIn (renderCases()), [] (const auto& info) {
    return std::string (info.param.name) + "At" + std::to_string ((int) info.param.sampleRate);
});
