#include "PinkNoise.h"

#include <cmath>

float PinkNoise::Filter::next (float white)
{
    // Paul Kellet's filter of white noise: pink within 0.05 dB from 9 Hz up, at 44.1 kHz and above.
    b0 = 0.99886 * b0 + white * 0.0555179;
    b1 = 0.99332 * b1 + white * 0.0750759;
    b2 = 0.96900 * b2 + white * 0.1538520;
    b3 = 0.86650 * b3 + white * 0.3104856;
    b4 = 0.55000 * b4 + white * 0.5329522;
    b5 = -0.7616 * b5 - white * 0.0168980;
    const auto pink = b0 + b1 + b2 + b3 + b4 + b5 + b6 + white * 0.5362;
    b6 = white * 0.115926;
    return (float) pink;
}

PinkNoise::PinkNoise (int channels, double rmsDb) :
    filters ((size_t) channels)
{
    // The filter's gain depends on nothing but its coefficients: measure it once on a copy.
    constexpr int calibrationSamples = 1 << 20;
    Filter calibration;
    juce::Random calibrationNoise (1);
    double sumOfSquares = 0.0;
    for (int i = 0; i < calibrationSamples; ++i)
    {
        const auto value = calibration.next (calibrationNoise.nextFloat() * 2.0f - 1.0f);
        sumOfSquares += (double) value * value;
    }
    gain = (float) (std::pow (10.0, rmsDb / 20.0) / std::sqrt (sumOfSquares / calibrationSamples));
}

void PinkNoise::generate (juce::AudioBuffer<float>& block, int startSample, int numSamples)
{
    for (int i = 0; i < numSamples; ++i)
        for (size_t c = 0; c < filters.size(); ++c)
            block.setSample ((int) c, startSample + i, gain * filters[c].next (random.nextFloat() * 2.0f - 1.0f));
}
