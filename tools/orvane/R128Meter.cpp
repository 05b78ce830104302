#include "R128Meter.h"

#include <cmath>

void R128Meter::StateDeleter::operator() (ebur128_state* s) const
{
    ebur128_destroy (&s);
}

// The exact mode keeps every 400 ms block's energy (a few hundred kilobytes an hour), which the
// mono fold-down needs: the histogram mode rounds a steady signal's loudness to its 0.1 LU bins,
// enough to hide or invent the hundredths of an LU that Orvane changes the loss in mono by.
R128Meter::R128Meter (int channels, double sampleRate) :
    state (ebur128_init ((unsigned) channels, (unsigned long) sampleRate, EBUR128_MODE_S | EBUR128_MODE_I)),
    channelCount (channels)
{
}

R128Meter::~R128Meter() = default;

void R128Meter::add (const juce::AudioBuffer<float>& audio, int startSample, int numSamples)
{
    interleaved.resize ((size_t) numSamples * (size_t) channelCount);
    for (int c = 0; c < channelCount; ++c)
    {
        const auto* in = audio.getReadPointer (c, startSample);
        for (int i = 0; i < numSamples; ++i)
            interleaved[(size_t) i * (size_t) channelCount + (size_t) c] = in[i];
    }
    ebur128_add_frames_float (state.get(), interleaved.data(), (size_t) numSamples);
}

double R128Meter::getShortTermLufs() const
{
    double lufs = -HUGE_VAL;
    ebur128_loudness_shortterm (state.get(), &lufs);
    return lufs;
}

double R128Meter::getIntegratedLufs() const
{
    double lufs = -HUGE_VAL;
    ebur128_loudness_global (state.get(), &lufs);
    return lufs;
}

juce::String R128Meter::format (double lufs)
{
    return std::isfinite (lufs) ? juce::String (lufs, 1) + " LUFS" : juce::String ("-inf LUFS");
}
