/*
 * Each channel keeps a line of numTaps - 1 past input samples followed by room for one prepared
 * block. process() copies new input behind that history, runs the SIMD kernel over the line and
 * then moves the newest history to the front for the next piece. prepare() and
 * setImpulseResponse() both rebuild the lines, so they may come in either order.
 */
#include "FirFilter.h"
#include "dsp/common/DspHelpers.h"

#include "FirKernels.h"
#include "dsp/common/BlockKernels.h"

namespace dsp
{
void FirFilter::prepare (const juce::dsp::ProcessSpec& spec)
{
    // A zero block size becomes 1, so every line has room for at least one new sample.
    maximumBlockSize = (int) std::max (1u, spec.maximumBlockSize);
    numChannels = (int) spec.numChannels;
    resizeLines();
}

void FirFilter::setImpulseResponse (const float* taps, int numTaps)
{
    // A negative count gives an empty response, which process() turns into silence.
    reversedTaps.assign (taps, taps + std::max (0, numTaps));
    // Reversed for the kernel's sum over j of reversedTaps[j] * line[i + j]: taps {a, b} give
    // out[i] = a * x[i] + b * x[i - 1].
    std::reverse (reversedTaps.begin(), reversedTaps.end());
    resizeLines();
}

void FirFilter::resizeLines()
{
    const size_t history = reversedTaps.empty() ? 0 : reversedTaps.size() - 1;
    lines.resize ((size_t) numChannels);
    for (auto& line : lines)
        line.assign (history + (size_t) maximumBlockSize + simd::linePadding, 0.0f);
}

void FirFilter::reset() noexcept
{
    for (auto& line : lines)
        std::fill (line.begin(), line.end(), 0.0f);
}

void FirFilter::process (const juce::dsp::AudioBlock<const float>& input, const juce::dsp::AudioBlock<float>& output) noexcept
{
    const auto channels = std::min ({ lines.size(), input.getNumChannels(), output.getNumChannels() });
    const auto total = std::min (input.getNumSamples(), output.getNumSamples());
    if (reversedTaps.empty())
    {
        output.getSubsetChannelBlock (0, channels).clear();
        return;
    }

    const size_t history = reversedTaps.size() - 1;
    forEachPiece (total, (size_t) maximumBlockSize, [&] (size_t start, size_t length) {
        for (size_t channel = 0; channel < channels; ++channel)
        {
            auto* line = lines[channel].data();
            // The input is copied into the line before any output is written, which lets output be
            // the same memory as input.
            std::copy_n (input.getChannelPointer (channel) + start, length, line + history);
            simd::firFilter (reversedTaps.data(), reversedTaps.size(), line, output.getChannelPointer (channel) + start, length);
            // The last numTaps - 1 samples become the history; e.g. 3 taps and 512 samples copy
            // line[512..513] to line[0..1].
            std::copy_n (line + length, history, line);
        }
    });
}
} // namespace dsp
