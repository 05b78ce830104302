#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
#include <vector>

/** Deterministic test signals, one std::vector<float> per channel. */
namespace TestSignals
{
using Channels = std::vector<std::vector<float>>;

inline constexpr double twoPi = 6.283185307179586476925286766559;

inline std::vector<float> sine (double frequencyHz, double amplitude, double sampleRate, int numSamples, double phase = 0.0)
{
    std::vector<float> samples ((size_t) numSamples);
    for (int i = 0; i < numSamples; ++i)
        samples[(size_t) i] = (float) (amplitude * std::sin (twoPi * frequencyHz * i / sampleRate + phase));
    return samples;
}

/** Uniform white noise in [-amplitude, amplitude]. */
inline std::vector<float> noise (double amplitude, int numSamples, juce::int64 seed)
{
    juce::Random random (seed);
    std::vector<float> samples ((size_t) numSamples);
    for (auto& s : samples)
        s = (float) (amplitude * (2.0 * random.nextDouble() - 1.0));
    return samples;
}

/** Exponential sine sweep from startHz to endHz over the whole length. */
inline std::vector<float> sweep (double startHz, double endHz, double amplitude, double sampleRate, int numSamples)
{
    const double seconds = numSamples / sampleRate;
    const double rate = std::log (endHz / startHz);
    std::vector<float> samples ((size_t) numSamples);
    for (int i = 0; i < numSamples; ++i)
    {
        const double t = i / sampleRate;
        const double phase = twoPi * startHz * seconds / rate * (std::exp (t / seconds * rate) - 1.0);
        samples[(size_t) i] = (float) (amplitude * std::sin (phase));
    }
    return samples;
}

inline std::vector<float> constant (float value, int numSamples)
{
    return std::vector<float> ((size_t) numSamples, value);
}

/** Copies samples [start, start + length) of every channel into a buffer of that length. */
inline juce::AudioBuffer<float> slice (const Channels& channels, int start, int length)
{
    juce::AudioBuffer<float> buffer ((int) channels.size(), length);
    for (int c = 0; c < (int) channels.size(); ++c)
        buffer.copyFrom (c, 0, channels[(size_t) c].data() + start, length);
    return buffer;
}
} // namespace TestSignals
