#pragma once

#include <juce_core/juce_core.h>

#include <vector>

/** The picture `orvane render --report` draws: over the file's time, the short-term loudness
    (EBU R128, 3 s) of the input, of the output and of what Orvane adds (output minus the
    latency-aligned input), one point every 100 ms. */
class RenderReport
{
public:
    struct Point
    {
        float seconds, inputLufs, outputLufs, addedLufs;
    };

    /** Interval between points, in seconds. */
    static constexpr double pointIntervalSeconds = 0.1;

    void add (const Point& point) { points.push_back (point); }
    const std::vector<Point>& getPoints() const { return points; }

    /** The points as tab-separated text (a header line, then seconds and the three loudnesses in
        LUFS, "NaN" for silence). */
    juce::String toText() const;

    /** Draws the PNG by gnuplot; `title` names the material, `integrated` gives the integrated
        loudness of input, output and added signal for the legend. */
    bool draw (const juce::File& png, int width, int height, const juce::String& title,
               const float (&integratedLufs)[3], juce::String& error) const;

private:
    std::vector<Point> points;
};
