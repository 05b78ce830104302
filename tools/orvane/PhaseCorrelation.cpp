/*
 * Keeps sums of L², R² and L·R in three places: the whole stream, the step being filled, and a
 * ring of the last four finished steps. add cuts every block at step boundaries, so each finished
 * step holds exactly stepSamples samples. finishStep files the step into the ring and, once four
 * exist, sums them into a window. It then gates that window and updates the lowest reading and the
 * count of steps below zero.
 */
#include "PhaseCorrelation.h"

#include <cmath>

PhaseCorrelation::PhaseCorrelation (double rate) :
    sampleRate (rate),
    stepSamples (std::max ((juce::int64) 1, (juce::int64) std::llround (stepSeconds * rate)))
{
}

void PhaseCorrelation::Sums::add (const Sums& other)
{
    leftSquares += other.leftSquares;
    rightSquares += other.rightSquares;
    products += other.products;
    samples += other.samples;
}

double PhaseCorrelation::Sums::correlation() const
{
    if (leftSquares <= 0.0 && rightSquares <= 0.0)
        return std::nan ("");
    // One silent channel: nothing cancels, nothing correlates.
    if (leftSquares <= 0.0 || rightSquares <= 0.0)
        return 0.0;
    // Rounding can push the ratio a hair past ±1, so it is clamped.
    return juce::jlimit (-1.0, 1.0, products / std::sqrt (leftSquares * rightSquares));
}

double PhaseCorrelation::Sums::meanSquare() const
{
    // Mean square per sample, averaged over both channels; 0 for an empty sum.
    return samples > 0 ? 0.5 * (leftSquares + rightSquares) / (double) samples : 0.0;
}

void PhaseCorrelation::add (const float* left, const float* right, int numSamples)
{
    for (int i = 0; i < numSamples;)
    {
        // Takes samples up to the end of the block or of the step, whichever comes first. With
        // 4000 of 4800 already in the step and a 1024-sample block, 800 complete the step and the
        // other 224 start the next one.
        const auto count = (int) std::min ((juce::int64) (numSamples - i), stepSamples - current.samples);
        Sums part;
        for (int k = i; k < i + count; ++k)
        {
            const auto l = (double) left[k], r = (double) right[k];
            part.leftSquares += l * l;
            part.rightSquares += r * r;
            part.products += l * r;
        }
        part.samples = count;
        current.add (part);
        whole.add (part);
        i += count;
        if (current.samples == stepSamples)
            finishStep();
    }
}

void PhaseCorrelation::finishStep()
{
    // The slot written is the one holding the oldest step, so the ring always holds the latest
    // four.
    steps[(size_t) (completedSteps % stepsPerWindow)] = current;
    current = {};
    ++completedSteps;
    if (completedSteps < stepsPerWindow)
        return;

    Sums window;
    for (const auto& step : steps)
        window.add (step);

    // The gate turns dB into a power ratio: -70 dBFS is 1e-7.
    const auto gate = std::pow (10.0, gateDbfs / 10.0);
    latestWindow = window.meanSquare() >= gate ? window.correlation() : std::nan ("");
    if (std::isnan (latestWindow))
        return;

    // The window spans the last four steps. After the 10th step of 4800 samples at 48 kHz it
    // starts at 6 × 4800 / 48000 = 0.6 s.
    const auto startSeconds = (double) ((completedSteps - stepsPerWindow) * stepSamples) / sampleRate;
    // The strict < keeps the earliest of several equally low windows.
    if (std::isnan (lowest) || latestWindow < lowest)
        lowest = latestWindow, lowestStartSeconds = startSeconds;
    if (latestWindow < 0.0)
        ++stepsBelowZero;
}

double PhaseCorrelation::getWholeCorrelation() const
{
    return whole.correlation();
}

juce::String PhaseCorrelation::format (double correlation)
{
    if (std::isnan (correlation))
        return "n/a";
    // -0.00 would read as a cancellation that is not there.
    const auto rounded = std::round (correlation * 100.0) / 100.0;
    return (rounded >= 0.0 ? "+" : "-") + juce::String (std::abs (rounded), 2);
}
