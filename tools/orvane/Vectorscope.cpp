/*
 * Builds a density picture of one or two stereo signals. add keeps a bounded, uniformly random set
 * of frames from the stream. getSpan chooses a scale that leaves out only the loudest 0.1% of kept
 * points. makeGrid counts the kept frames per bin on a square grid at that scale. toText and draw
 * each recompute span and grid from the same kept frames, so the text data and the picture agree.
 * draw embeds the text as gnuplot's inline data and shades the bins on a log scale.
 */
#include "Vectorscope.h"

#include "Gnuplot.h"

#include <algorithm>
#include <cmath>

namespace
{
// Across: (R - L) / 2, so that what is only in the left channel leans to the left, as on a
// goniometer; up: the mid, (L + R) / 2.
float across (float left, float right) { return 0.5f * (right - left); }
float up (float left, float right) { return 0.5f * (left + right); }

// Maps a bin to the value at its centre. With gridSize 151, bin 75 gives 2 · 75.5 / 151 - 1 = 0,
// so the middle bin sits on the axis.
double binCentre (int bin, double span)
{
    return span * (2.0 * (bin + 0.5) / Vectorscope::gridSize - 1.0);
}
} // namespace

Vectorscope::Vectorscope (const juce::StringArray& signalNames) :
    names (signalNames)
{
    // The name count fixes how many grids and panels there are. A Frame holds only two stereo
    // pairs, so add must be given the same number of signals, each with at least two channels.
    jassert (names.size() == 1 || names.size() == 2);
}

void Vectorscope::add (const std::vector<const juce::AudioBuffer<float>*>& signals, int startSample, int numSamples)
{
    for (int i = startSample; i < startSample + numSamples; ++i, ++seen)
    {
        // Reservoir sampling: every frame of the stream ends up kept with the same probability.
        auto slot = (juce::int64) frames.size();
        // Until the reservoir is full, every frame is appended. After that, a frame is kept with
        // probability keptFrames / (seen + 1) and overwrites a random earlier slot. At seen = 2 ·
        // keptFrames, that is just under one half.
        if (seen >= keptFrames)
        {
            // The remainder of a negative random number is negative, so it is brought back into
            // 0..seen.
            slot = random.nextInt64() % (seen + 1);
            if (slot < 0)
                slot += seen + 1;
            if (slot >= keptFrames)
                continue;
        }

        Frame frame{};
        for (size_t s = 0; s < signals.size(); ++s)
        {
            // Every signal's values go into the same slot, so the kept frames are the same moments
            // for all signals.
            frame[2 * s] = signals[s]->getSample (0, i);
            frame[2 * s + 1] = signals[s]->getSample (1, i);
        }
        if (slot == (juce::int64) frames.size())
            frames.push_back (frame);
        else
            frames[(size_t) slot] = frame;
    }
}

double Vectorscope::getSpan() const
{
    // Each point is measured by the larger of its two coordinates, so the square picture holds
    // every point up to the span.
    std::vector<float> extents;
    extents.reserve (frames.size() * (size_t) names.size());
    for (const auto& f : frames)
        for (size_t s = 0; s < (size_t) names.size(); ++s)
            extents.push_back (std::max (std::abs (across (f[2 * s], f[2 * s + 1])), std::abs (up (f[2 * s], f[2 * s + 1]))));
    if (extents.empty())
        return 1.0;

    // This is the 99.9th percentile. For 262144 extents (two full signals), it is element 261880
    // in sorted order, so about 260 louder points fall outside. nth_element finds it without a
    // full sort.
    const auto spanned = extents.begin() + (std::ptrdiff_t) std::floor (spannedShare * (double) (extents.size() - 1));
    std::nth_element (extents.begin(), spanned, extents.end());
    // Digital silence still gets axes to stand on.
    return *spanned > 0.0f ? 1.02 * (double) *spanned : 1.0;
}

std::vector<std::vector<int>> Vectorscope::makeGrid (double span) const
{
    std::vector<std::vector<int>> grids ((size_t) names.size(), std::vector<int> ((size_t) (gridSize * gridSize)));
    // Maps -span to bin 0 and +span to gridSize. Values at or beyond +span, or below -span, fall
    // outside 0..gridSize-1 and are dropped rather than piled onto the edge. With span 0.5, a
    // value of 0.25 gives floor(0.75 · 151) = bin 113.
    const auto bin = [span] (float value)
    { return (int) std::floor ((value / span + 1.0) * 0.5 * gridSize); };

    for (const auto& f : frames)
        for (size_t s = 0; s < grids.size(); ++s)
        {
            const auto x = bin (across (f[2 * s], f[2 * s + 1])), y = bin (up (f[2 * s], f[2 * s + 1]));
            if (x >= 0 && x < gridSize && y >= 0 && y < gridSize)
                ++grids[s][(size_t) (y * gridSize + x)];
        }
    return grids;
}

juce::String Vectorscope::toText() const
{
    const auto span = getSpan();
    const auto grids = makeGrid (span);
    juce::MemoryOutputStream text;
    text << "# across = (R - L) / 2, up = (L + R) / 2, full-scale units, from -" << juce::String (span, 6) << " to +"
         << juce::String (span, 6) << "; counts of " << (int) frames.size() << " kept frames per bin\n"
         << "# across\tup";
    // Counts go in columns 3 onwards, one per signal in name order. draw's plot commands rely on
    // that layout.
    for (const auto& name : names)
        text << "\t" << name;
    text << "\n";

    for (int y = 0; y < gridSize; ++y)
    {
        for (int x = 0; x < gridSize; ++x)
        {
            // Across varies fastest within each row of up, matching the order in which gnuplot
            // reads grid data.
            text << juce::String (binCentre (x, span), 6) << "\t" << juce::String (binCentre (y, span), 6);
            for (const auto& grid : grids)
                text << "\t" << grid[(size_t) (y * gridSize + x)];
            text << "\n";
        }
        // A blank line between rows, as gnuplot's grids have them.
        text << "\n";
    }
    return text.toString();
}

bool Vectorscope::draw (const PendingFile& png, int width, int height, const juce::String& title, const juce::StringArray& captions,
                        juce::String& error) const
{
    const auto span = getSpan();
    const auto grids = makeGrid (span);
    // Starting at 1 keeps log(1 + densest) above zero even when every grid is empty.
    int densest = 1;
    for (const auto& grid : grids)
        densest = std::max (densest, *std::max_element (grid.begin(), grid.end()));

    const auto spanText = juce::String (span, 3);
    // For example, a span of 0.5 reads as -6.0 dBFS.
    const auto spanDbfs = 20.0 * std::log10 (span);
    juce::MemoryOutputStream script;
    script << "$scope << EOD\n"
           << toText() << "EOD\n"
           << "set multiplot layout 1," << names.size() << " title "
           << Gnuplot::quote ("Orvane vectorscope: " + title + "; mid up, side across, scale +-" + spanText + " (" + juce::String (spanDbfs, 1) + " dBFS), shaded by density") << "\n"
           << "set size square\nunset colorbox\nunset key\n"
           << "set xrange [-" << spanText << ":" << spanText << "]\nset yrange [-" << spanText << ":" << spanText << "]\n"
           << "set format x ''\nset format y ''\nunset xtics\nunset ytics\n"
           << "set xlabel 'side: left <-  -> right'\nset ylabel 'mid'\n"
           // A log scale of the density: a quiet tail stays visible beside the dense centre.
           << "set cbrange [0:1]\nset palette defined (0 '#c6dbef', 0.35 '#6baed6', 0.7 '#2171b5', 1 '#08306b')\n"
           << "set style line 1 lc rgb '#b0b0b0' dt 3 lw 1\n"
           << "set arrow 1 from -" << spanText << ",-" << spanText << " to " << spanText << "," << spanText << " nohead ls 1 front\n"
           << "set arrow 2 from -" << spanText << "," << spanText << " to " << spanText << ",-" << spanText << " nohead ls 1 front\n"
           << "set arrow 3 from 0,-" << spanText << " to 0," << spanText << " nohead ls 1 front\n"
           << "set arrow 4 from -" << spanText << ",0 to " << spanText << ",0 nohead ls 1 front\n"
           << "set label 1 'L' at graph 0.04, graph 0.95 front tc rgb '#606060'\n"
           << "set label 2 'R' at graph 0.94, graph 0.95 front tc rgb '#606060'\n"
           << "set label 3 'mono' at graph 0.52, graph 0.96 front tc rgb '#606060'\n"
           << "set label 4 'cancels in mono' at graph 0.02, graph 0.53 front tc rgb '#606060'\n";
    // log(1 + count) / log(1 + densest) maps counts into the 0..1 palette range. Empty bins become
    // NaN and are left unpainted. captions needs one entry per name.
    for (int s = 0; s < names.size(); ++s)
        script << "set title " << Gnuplot::quote (captions[s]) << "\n"
               << "plot $scope using 1:2:(column(" << s + 3 << ") > 0 ? log(1 + column(" << s + 3 << ")) / log(" << 1 + densest
               << ") : NaN) with image\n";
    script << "unset multiplot\n";
    return Gnuplot::drawPng (png, width, height, script.toString(), error);
}
