#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

/** Every host-visible parameter ID, defined once. Never change an ID or its version hint after
    release: hosts store automation by them. */
namespace parameterIds
{
inline const juce::ParameterID level { "level", 0 };
inline const juce::ParameterID time { "time", 0 };
inline const juce::ParameterID bypass { "bypass", 0 };
} // namespace parameterIds
