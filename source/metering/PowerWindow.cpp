/*
 * Keeps each channel's mean-square level over about one second. prepare() sizes a 200-slot ring
 * with one row per channel, plus a sample counter, write index and running sum for each channel.
 * accumulate() hands each channel's samples and that state to EnergySlots::addSquaresKeepingSum,
 * and channelLevelDb() turns the kept sum into dB. reset() zeroes the same state without
 * reallocating.
 */
#include "PowerWindow.h"

#include "EnergySlots.h"

#include <cmath>

namespace metering
{
void PowerWindow::prepare (int newNumChannels, double newSampleRate)
{
    numChannels = std::max (0, newNumChannels);
    sampleRate = newSampleRate;
    numSlots = 200;
    hopSize = EnergySlots::hopSizeFor (sampleRate);

    ring.setSize (numChannels, numSlots);
    ring.clear();
    sampleCounters.assign ((size_t) numChannels, 0);
    writeIndexes.assign ((size_t) numChannels, 0);
    completedSums.assign ((size_t) numChannels, 0.0f);
    prepared = true;
}

void PowerWindow::reset() noexcept
{
    ring.clear();
    std::fill (sampleCounters.begin(), sampleCounters.end(), 0);
    std::fill (writeIndexes.begin(), writeIndexes.end(), 0);
    std::fill (completedSums.begin(), completedSums.end(), 0.0f);
}

void PowerWindow::accumulate (const juce::AudioBuffer<float>& buffer) noexcept
{
    if (! prepared)
        return;

    const int channels = std::min (numChannels, buffer.getNumChannels());
    for (int c = 0; c < channels; ++c)
        EnergySlots::addSquaresKeepingSum (buffer.getReadPointer (c), buffer.getNumSamples(), ring.getWritePointer (c), numSlots,
                                           hopSize, writeIndexes[(size_t) c], sampleCounters[(size_t) c], completedSums[(size_t) c]);
}

float PowerWindow::channelLevelDb (int channel) const noexcept
{
    if (! prepared || ! juce::isPositiveAndBelow (channel, numChannels))
        return -200.0f;

    // The divisor is the sample count of the completed slots, one fewer than the ring holds: at 48
    // kHz a hop of 240 gives 199 × 240 = 47760.
    const float meanSquare = completedSums[(size_t) channel] / (float) ((numSlots - 1) * hopSize);
    // The 1e-21 floor keeps log10 finite for silence; it maps to -210 dB, which the outer max
    // raises to -200.
    return std::max (-200.0f, 10.0f * std::log10 (std::max (meanSquare, 1.0e-21f)));
}
} // namespace metering
