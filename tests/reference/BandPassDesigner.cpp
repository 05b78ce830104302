#include "BandPassDesigner.h"

#include <cmath>
#include <vector>

namespace reference::dsp
{
namespace
{
constexpr double pi = juce::MathConstants<double>::pi;

/** Blackman window at position p in [0, 1]. */
double blackman (double p) noexcept
{
    return 0.42 - 0.5 * std::cos (2.0 * pi * p) + 0.08 * std::cos (4.0 * pi * p);
}
} // namespace

float BandPassDesigner::designSplitFir (juce::AudioBuffer<float>& lowpass, juce::AudioBuffer<float>& highpass, float x)
{
    x = x >= 0.0f ? std::min (x, 0.5f) : 0.0f;

    // About two periods of the cut-off long; ten taps at least.
    const int candidate = x > 1.0e-5f ? (int) (2.0f / x) : 0;
    const int length = candidate >= 11 ? candidate : 10;
    const int centre = (int) ((float) (length + 1) * 0.3f);

    lowpass.setSize (1, length);
    highpass.setSize (1, length);

    // Each side of the centre gets its own half of the Blackman shape, stretched to its length.
    // The taps are computed twice (once for their sum, once to store them normalised) so that
    // a redesign needs no scratch memory: the settings run of the first block must not allocate.
    const double omega = 2.0 * pi * (double) x;
    auto tapAt = [&] (int i) {
        if (i == centre)
            return omega;
        const int u = i - centre;
        const double position = i < centre ? i * 0.5 / centre : u * 0.5 / (length - 1 - centre) + 0.5;
        return blackman (position) * std::sin (omega * u) / u;
    };

    double sum = 0.0;
    for (int i = 0; i < length; ++i)
        sum += tapAt (i);
    const bool normalise = sum * sum > 1.0e-6; // unity gain at DC

    auto* low = lowpass.getWritePointer (0);
    auto* high = highpass.getWritePointer (0);
    for (int i = 0; i < length; ++i)
    {
        low[i] = (float) (normalise ? tapAt (i) / sum : tapAt (i));
        high[i] = -low[i];
    }
    high[centre] += 1.0f;
    return (float) centre;
}

void BandPassDesigner::design (double sampleRate)
{
    const double safeRate = std::max (sampleRate, 1.0);
    highpassCornerHz = 325.0f;
    lowpassFirCentre = designSplitFir (lowpassFir, lowpassComplement, (float) (lowpassCornerHz / safeRate));
    highpassFirCentre = designSplitFir (highpassComplement, highpassFir, (float) (highpassCornerHz / safeRate));
    convolve (highpassFir, lowpassFir, impulseResponse);
}

void BandPassDesigner::convolve (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, juce::AudioBuffer<float>& result)
{
    const int lengthA = a.getNumChannels() > 0 ? a.getNumSamples() : 0;
    const int lengthB = b.getNumChannels() > 0 ? b.getNumSamples() : 0;
    result.setSize (1, std::max (lengthA + lengthB, 2) - 1);
    result.clear();

    auto* out = result.getWritePointer (0);
    for (int i = 0; i < lengthA; ++i)
    {
        const float weight = a.getSample (0, i);
        const auto* taps = b.getReadPointer (0);
        for (int k = 0; k < lengthB; ++k)
            out[i + k] += weight * taps[k];
    }
}
} // namespace reference::dsp
