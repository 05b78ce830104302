#pragma once

#include <juce_dsp/juce_dsp.h>

#include <vector>

namespace dsp
{
/** A direct-form FIR filter with one impulse response shared by every channel, computed in SIMD
    (several outputs per instruction, see FirKernels.h).

    prepare() and setImpulseResponse() allocate and run on the preparing thread; process() never
    allocates and takes blocks of any length (longer ones in pieces of the prepared size). */
class FirFilter
{
public:
    /** Sizes the history of every channel for the stream and clears it. */
    void prepare (const juce::dsp::ProcessSpec& spec);

    /** Installs a new response and clears the history; an empty response gives silence. */
    void setImpulseResponse (const float* taps, int numTaps);

    /** Clears the history without reallocating. */
    void reset() noexcept;

    /** Filters the first min(prepared, block) channels of input into output, which may be the same
        memory. Both blocks have the same length. Audio thread. */
    void process (const juce::dsp::AudioBlock<const float>& input, const juce::dsp::AudioBlock<float>& output) noexcept;

    int getNumTaps() const noexcept { return (int) reversedTaps.size(); }

private:
    void resizeLines();

    std::vector<float> reversedTaps;
    std::vector<std::vector<float>> lines; // numTaps - 1 samples of history, then a block, then padding
    int maximumBlockSize = 0;
    int numChannels = 0;
};
} // namespace dsp
