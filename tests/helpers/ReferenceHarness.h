#pragma once

#include "reference/SignalChain.h"

#include <vector>

/** Drives the reference chain (the first, sample-by-sample implementation kept in
    tests/reference) exactly as OrvaneAudioProcessor drives the plug-in's chain: preparation with
    the parameters' current values, blocks under a denormal guard, and parameter changes
    dispatched to the chain's setters as they happen. */
struct ReferenceHarness
{
    explicit ReferenceHarness (int numChannelsToUse = 2) : numChannels (numChannelsToUse) {}

    void prepare (double sampleRate, int blockSize)
    {
        chain.prepare (sampleRate, blockSize, numChannels, values);
    }

    void setLevelDb (float levelDb)
    {
        values.levelDb = levelDb;
        chain.setLevelDb (levelDb);
    }

    void setTimeMs (float timeMs)
    {
        values.timeMs = timeMs;
        chain.setTimeMs (timeMs);
    }

    void setBypass (float bypass)
    {
        values.bypass = bypass;
        chain.setBypass (bypass);
    }

    /** Chooses how the band-pass is computed (see RenderComparison). */
    void computeBandPass (reference::dsp::SignalChain::BandPassArithmetic arithmetic) { chain.bandPassArithmetic = arithmetic; }

    /** Processes one block in place. */
    void process (juce::AudioBuffer<float>& buffer)
    {
        const juce::ScopedNoDenormals noDenormals;
        chain.process (buffer, values);
    }

    int numChannels;
    reference::dsp::ParameterValues values;
    reference::dsp::SignalChain chain;
};
