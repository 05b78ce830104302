#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

namespace metering
{
/** Mean-square level per channel over the last second, from a ring of 5 ms energy sums.

    Storage is sized in prepare(); accumulate() and channelLevelDb() never allocate and accept
    blocks of any length and any channel count (channels beyond the prepared count are ignored). */
class PowerWindow
{
public:
    PowerWindow() = default;

    /** Sizes the ring for the stream and clears it. Not on the audio thread. */
    void prepare (int numChannels, double sampleRate);

    /** Adds the squares of the first min(buffer, prepared) channels to the ring; a no-op while
        unprepared. Audio thread. */
    void accumulate (const juce::AudioBuffer<float>& buffer) noexcept;

    /** Forgets everything measured without reallocating. */
    void reset() noexcept;

    /** The channel's mean square over the completed slots (0.995 s), in dB, floored at -200.
        Returns -200 while unprepared or for a channel that is not measured. Audio thread. */
    float channelLevelDb (int channel) const noexcept;

    bool isPrepared() const noexcept { return prepared; }
    int getNumChannels() const noexcept { return numChannels; }

    /** Samples per 5 ms slot: the whole-number rate divided by 200. */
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
    std::vector<float> completedSums; // each channel's sum of its completed slots
    juce::AudioBuffer<float> ring;
};
} // namespace metering
