#pragma once

#include <juce_core/juce_core.h>

#include <array>

/** The phase correlation of left and right, sum(L R) / sqrt(sum(L^2) sum(R^2)), as a correlation
    meter shows it: +1 when both channels carry the same signal, 0 for unrelated channels or a
    90-degree shift, -1 when one is the other inverted, so that their sum (the mono fold-down)
    cancels. Measured over the whole stream and over windows of `windowSeconds`, one ending every
    `stepSeconds`; fed block by block in constant memory. */
class PhaseCorrelation
{
public:
    static constexpr double stepSeconds = 0.1;
    static constexpr int stepsPerWindow = 4;
    static constexpr double windowSeconds = stepSeconds * stepsPerWindow;

    /** Windows whose mean square (over both channels) lies under this are left out of the
        lowest and of the time below 0, as EBU R128 gates out blocks under -70 LUFS: the
        correlation of a fade's last bits or of dither says nothing about the mix. */
    static constexpr double gateDbfs = -70.0;

    explicit PhaseCorrelation (double sampleRate);

    /** Adds `numSamples` of both channels. */
    void add (const float* left, const float* right, int numSamples);

    /** The samples that go into one step: a window ends after every multiple of this. */
    juce::int64 getStepSamples() const { return stepSamples; }

    /** Over everything added; NaN while both channels were silent, 0 when only one was. */
    double getWholeCorrelation() const;

    /** Over the last complete window; NaN before the first one and when it was gated out. */
    double getWindowCorrelation() const { return latestWindow; }

    /** The lowest window so far: its correlation and where it starts, in seconds; NaN and -1
        while no window passed the gate. */
    double getLowestCorrelation() const { return lowest; }
    double getLowestStartSeconds() const { return lowestStartSeconds; }

    /** How long the windows that read below 0 cover, in steps turned into seconds. Each step
        is counted once, for the windows ending at it. */
    double getSecondsBelowZero() const { return (double) stepsBelowZero * (double) stepSamples / sampleRate; }

    /** "+0.83", "-1.00" or "n/a" for NaN. */
    static juce::String format (double correlation);

private:
    struct Sums
    {
        double leftSquares = 0, rightSquares = 0, products = 0;
        juce::int64 samples = 0;

        void add (const Sums& other);
        double correlation() const;
        double meanSquare() const;
    };

    void finishStep();

    double sampleRate;
    juce::int64 stepSamples;
    Sums whole, current;
    std::array<Sums, stepsPerWindow> steps{};
    juce::int64 completedSteps = 0;
    double latestWindow = std::nan (""), lowest = std::nan (""), lowestStartSeconds = -1.0;
    juce::int64 stepsBelowZero = 0;
};
