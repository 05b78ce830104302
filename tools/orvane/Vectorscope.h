#pragma once

#include "PendingFile.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <vector>

/** The stereo picture `--scope` draws: vectorscopes of one or two stereo signals side by side
    (the input and Orvane's output, or one file), mid (L+R)/2 up and side across, left to the
    left, shaded by how many samples fall on each spot. Material the same in both channels
    stands on the vertical line, one channel alone on a diagonal, what cancels in mono lies
    across. It keeps a uniform random sample of the stream's frames, the same frames of every
    signal, so its memory stays the same whatever the length. */
class Vectorscope
{
public:
    /** Frames kept at most: enough for a smooth density at this grid. */
    static constexpr int keptFrames = 1 << 17;
    /** Bins across and up; odd, so that the centre lines have bins of their own. */
    static constexpr int gridSize = 151;
    /** The picture spans this share of the kept samples (the rest, the loudest peaks, is left out). */
    static constexpr double spannedShare = 0.999;

    /** `names` of the signals, one or two, as the data and the picture call them. */
    explicit Vectorscope (const juce::StringArray& names);

    /** Adds `numSamples` frames from `startSample` on of each stereo signal, in the order of the names. */
    void add (const std::vector<const juce::AudioBuffer<float>*>& signals, int startSample, int numSamples);

    /** Half the width of the picture in full-scale units: both axes run from -span to +span. */
    double getSpan() const;

    /** The density grid as tab-separated text: a header, then per bin its centre across and up
        (full-scale units) and the kept samples of each signal that fall into it. */
    juce::String toText() const;

    /** Draws the PNG into `png`'s temporary file by gnuplot; `title` names the material, one
        `caption` per signal goes above its panel. */
    bool draw (const PendingFile& png, int width, int height, const juce::String& title, const juce::StringArray& captions,
               juce::String& error) const;

private:
    using Frame = std::array<float, 4>; // left and right of up to two signals

    std::vector<std::vector<int>> makeGrid (double span) const;

    juce::StringArray names;
    std::vector<Frame> frames;
    juce::int64 seen = 0;
    juce::Random random{0x73636f70};
};
