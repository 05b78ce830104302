#pragma once

#include "FftKernels.h"
#include "common/ScratchArena.h"

#include <juce_dsp/juce_dsp.h>

#include <memory>
#include <vector>

namespace dsp
{
/** Convolution with one impulse response shared by every channel, through uniformly partitioned
    FFTs (overlap-save) and without latency: every call transforms the block so far, so any
    block length gives the exact linear convolution at once. Each channel has transforms of its
    own: packing two channels into one complex signal would halve them, but its rounding lets a
    trace of each channel into the other, and identical channels must stay bit for bit identical.

    The twiddles and the response's spectra are read-only and shared with every convolution in the
    process of the same size and response (see SharedConstants): a host running many instances
    finds them in the caches. prepare() and setImpulseResponse() allocate and lock (preparing
    thread); process() never allocates nor locks and takes blocks of any length. */
class FftConvolution
{
public:
    /** Sizes everything for the stream, with partitions of the prepared block size rounded up
        to a power of two, at least 64 and at most 1024 samples: shorter ones cost more FFTs per
        sample, longer ones only add work per block without saving any. */
    void prepare (const juce::dsp::ProcessSpec& spec);

    /** The same with partitions of the given size (rounded up to a power of two, at least 16). */
    void prepare (const juce::dsp::ProcessSpec& spec, int partitionSize);

    /** Lays out this unit's scratch in `owner`'s arena from the next prepare() on, instead of an
        arena of its own. Preparing thread, before prepare(). */
    void shareScratch (ScratchArena& owner) noexcept { scratch.shareWith (owner); }

    /** Installs a new response (transforming its partitions) and clears the history. */
    void setImpulseResponse (const float* taps, int numTaps);

    /** Clears the history without reallocating. */
    void reset() noexcept;

    /** Convolves the first min(prepared, block) channels of input into output (may be the same memory). */
    void process (const juce::dsp::AudioBlock<const float>& input, const juce::dsp::AudioBlock<float>& output) noexcept;

    int getPartitionSize() const noexcept { return partitionSize; }

private:
    struct Spectrum
    {
        std::vector<float> re, im;
    };

    // The transform's twiddles for one size, shared by every convolution of that size.
    struct Tables
    {
        explicit Tables (size_t fftSize);
        Tables (const Tables&) = delete;
        Tables& operator= (const Tables&) = delete;

        std::vector<float> rowTwiddles, stepTwiddles, laneTables;
        std::vector<int> lanePartners;
        simd::FftPlan plan; // points into the tables above
    };

    // A response's partitions, transformed and scaled by 1 / fftSize; shared by every
    // convolution of that size with the same response.
    struct ResponseSpectra
    {
        ResponseSpectra (const float* taps, int numTaps, int partitionSize, const simd::FftPlan& plan);
        std::vector<Spectrum> partitions;
    };

    struct ChannelState
    {
        Spectrum window;               // the last two partitions of input, time domain
        std::vector<Spectrum> history; // spectra of the previous full windows that older partitions still need, newest first
        Spectrum older;                // what the older windows contribute to the current block
        int position = 0;              // samples of the current partition received so far
    };

    size_t countPartitions() const noexcept { return response != nullptr ? response->partitions.size() : 0; }
    void resizeChannels();
    void processChannel (ChannelState& state, const float* input, float* output, int n) noexcept;
    void finishPartition (ChannelState& state) noexcept;

    int partitionSize = 512;
    int fftSize = 1024;
    int numChannels = 0;
    std::shared_ptr<const Tables> tables;
    std::shared_ptr<const ResponseSpectra> response;
    std::vector<ChannelState> channels;

    // Each channel's transform works here in turn.
    ScratchArena scratch;
    ScratchArena::Span<float> workRe, workIm;
};
} // namespace dsp
