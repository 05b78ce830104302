#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

namespace reference::metering
{
/** The plug-in's one-second window (metering::PowerWindow, whose header gives the contract),
    summing its ring with the reference's plain loops (EnergySlots.h) instead of SIMD. */
class PowerWindow
{
public:
    PowerWindow() = default;

    void prepare (int numChannels, double sampleRate);

    void accumulate (const juce::AudioBuffer<float>& buffer) noexcept;

    void reset() noexcept;

    float channelLevelDb (int channel) const noexcept;

    bool isPrepared() const noexcept { return prepared; }
    int getNumChannels() const noexcept { return numChannels; }

    int getHopSize() const noexcept { return hopSize; }
    int getNumSlots() const noexcept { return numSlots; }

private:
    int numChannels = 0;
    double sampleRate = 0.0;
    bool prepared = false;
    int hopSize = 1;
    int numSlots = 200;
    std::vector<int> sampleCounters;
    std::vector<int> writeIndexes;
    juce::AudioBuffer<float> ring;
};
} // namespace reference::metering
