#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

/** Pink noise, independent in each channel, at a set RMS level, made block by block (a
    measurement can run for minutes): the excitation of the response pictures and of the bench. */
class PinkNoise
{
public:
    PinkNoise (int channels, double rmsDb);

    /** Writes the next `numSamples` of every channel into `block` from `startSample` on. */
    void generate (juce::AudioBuffer<float>& block, int startSample, int numSamples);

private:
    struct Filter
    {
        float next (float white);
        double b0 = 0, b1 = 0, b2 = 0, b3 = 0, b4 = 0, b5 = 0, b6 = 0;
    };

    std::vector<Filter> filters;
    juce::Random random{0x70696e6b};
    float gain = 1.0f;
};
