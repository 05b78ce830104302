#pragma once

#include <juce_core/juce_core.h>

/** A one-line progress bar on stderr, drawn only when stderr is a terminal, so that logs and pipes
    get no carriage-return clutter. */
class ProgressBar
{
public:
    /** `totalSamples` < 0 when the length is not known in advance (the bar then counts seconds). */
    ProgressBar (const juce::String& label, juce::int64 totalSamples, double sampleRate);
    ~ProgressBar();

    void update (juce::int64 doneSamples);

    static bool stderrIsTerminal();

private:
    juce::String label;
    juce::int64 total;
    double sampleRate;
    bool shown;
    int lastStep = -1;
};
