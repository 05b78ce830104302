#pragma once

#include "host/Lv2Instance.h"

#include <gtest/gtest.h>

/** The built Orvane.lv2 hosted through Debian's lilv as LV2 hosts do it, for the host-abuse
    scenarios (helpers/HostAbuseScenarios.h). An LV2 instance is made for one sample rate and
    maximum block length, so a preparation makes a new one, as LV2 hosts do; the parameters are
    control ports, host memory that the new instance takes over. */
class Lv2Hosting
{
public:
    // JUCE's LV2 client describes the plug-in's default layout only: stereo in, stereo out.
    // An instance lives at one rate and block length: a host prepares by making a new instance.
    static constexpr bool preparesAnInstanceAgain = false;
    static constexpr bool hasMonoLayout = false;
    // The client cuts longer blocks into slices of what it prepared for, and prepares for 512
    // samples when the host announces no maximum.
    static constexpr bool takesOverlongBlocks = true;
    // A host writes control ports between runs, with the audio; there is no second way in.
    static constexpr bool changesParametersOnTheMessageThread = false;
    static constexpr bool opensEditorWhileAudioRuns = false;
    static constexpr bool editorNeedsADisplay = true;
    static constexpr bool inspectsTheChain = false;

    explicit Lv2Hosting (int channels)
    {
        EXPECT_EQ (channels, 2) << "Orvane.lv2 is stereo";
        prepare (48000.0, 512);
    }

    bool isLoaded() const { return lv2.isInstantiated(); }

    void setChannels (int channels) { EXPECT_EQ (channels, 2) << "Orvane.lv2 is stereo"; }

    /** A new instance, run once on an empty block so that it writes its latency port, which a
        host reads after a run. */
    bool prepare (double rate, int blockSize)
    {
        juce::String error;
        EXPECT_TRUE (lv2.instantiate (rate, { true, blockSize }, error)) << error;
        juce::AudioBuffer<float> empty (2, 0);
        lv2.run (empty);
        return true;
    }

    int numChannels() const { return 2; }
    int latencySamples() const { return lv2.latencySamples(); }

    using Parameter = float*;
    Parameter parameter (const char* id)
    {
        auto* port = lv2.control (id);
        EXPECT_NE (port, nullptr) << id;
        return port;
    }
    void setParameter (Parameter port, float plainValue) { *port = plainValue; }
    float parameterValue (Parameter port) const { return *port; }

    /** The host's own bypass is the enabled port. */
    void process (juce::AudioBuffer<float>& block, bool hostBypassed) { lv2.run (block, hostBypassed); }

    void idle() {}

    Lv2Instance lv2;
};
