#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace host
{
/** A few seconds of stereo, music-like material made in code (bass, chords, drums, stereo
    spread), the same for the same arguments: the built-in default for rendering. */
juce::AudioBuffer<float> makeDefaultTestSignal (double sampleRate, double seconds = 8.0);
} // namespace host
