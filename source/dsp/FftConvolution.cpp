/*
 * Convolves each channel with one impulse response by uniformly partitioned overlap-save in the
 * frequency domain. prepare() fixes a power-of-two partition size and a transform twice that size,
 * takes shared FFT tables for that size and reserves two work arrays that all channels reuse.
 * setImpulseResponse() needs that preparation: it takes the response's partition spectra, shared
 * through a key of size, lane count and tap bits, and rebuilds every channel's state. Each channel
 * keeps a two-partition time window, the spectra of its past windows, and their summed
 * contribution to the next partition. Every piece transforms the whole window, so output follows
 * the input without a block of added delay.
 */
#include "FftConvolution.h"

#include "common/BlockKernels.h"
#include "common/SharedConstants.h"

#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <tuple>

namespace dsp
{
namespace
{
// Reverses the low `bits` bits: value 3 (011) with 3 bits gives 6 (110).
size_t reverseBits (size_t value, size_t bits) noexcept
{
    size_t result = 0;
    for (size_t b = 0; b < bits; ++b)
        result |= ((value >> b) & 1u) << (bits - 1 - b);
    return result;
}

std::complex<double> unitRoot (size_t k, size_t n) noexcept
{
    return std::polar (1.0, -2.0 * juce::MathConstants<double>::pi * (double) k / (double) n);
}

// Partitions of at least 16 make the size at least 32, so the cap only binds beyond 16 float
// lanes.
size_t lanesFor (size_t fftSize) noexcept
{
    // The tables follow the lane count of the instruction set the kernels run with.
    return std::min (simd::floatLanes(), fftSize / 2);
}

// A response is found again by its size and the bit patterns of its taps.
using ResponseKey = std::tuple<size_t, size_t, std::vector<uint32_t>>;

ResponseKey responseKey (size_t fftSize, const float* taps, int numTaps)
{
    // Taps are keyed by bit pattern, so values that compare equal as floats, such as 0.0 and -0.0,
    // give different keys. With no taps the pointer is not read.
    std::vector<uint32_t> bits ((size_t) std::max (0, numTaps));
    if (! bits.empty())
        std::memcpy (bits.data(), taps, bits.size() * sizeof (float));
    return { fftSize, lanesFor (fftSize), std::move (bits) };
}
} // namespace

void FftConvolution::prepare (const juce::dsp::ProcessSpec& spec)
{
    // A 512-sample block gives partitions of 512 and a 1024-point transform; a 4096-sample block
    // is clamped to partitions of 1024.
    prepare (spec, juce::jlimit (64, 1024, (int) spec.maximumBlockSize));
}

void FftConvolution::prepare (const juce::dsp::ProcessSpec& spec, int newPartitionSize)
{
    // A request of 100 rounds up to partitions of 128 and a 256-point transform.
    partitionSize = juce::nextPowerOfTwo (std::max (16, newPartitionSize));
    fftSize = 2 * partitionSize;
    numChannels = (int) spec.numChannels;
    const auto size = (size_t) fftSize;
    tables = SharedConstants<std::pair<size_t, size_t>, Tables>::get ({ size, lanesFor (size) }, size);
    // A response transformed for another size no longer fits: until the next one, silence.
    if (response != nullptr && response->partitions.front().re.size() != size)
        response.reset();
    // Channel state is rebuilt for the new count and size before the shared work arrays are laid
    // out.
    resizeChannels();
    scratch.startLayout();
    workRe = scratch.reserve<float> (size);
    workIm = scratch.reserve<float> (size);
    scratch.finishLayout();
}

FftConvolution::Tables::Tables (size_t size)
{
    const size_t lanes = lanesFor (size);
    // rows × lanes = size. The row stages run half = rows/2 down to 1, storing W_(2 half)^j as
    // real, imaginary pairs; one row means none.
    const size_t rows = size / lanes;

    for (size_t half = rows / 2; half >= 1; half /= 2)
        for (size_t j = 0; j < half; ++j)
        {
            const auto w = unitRoot (j, 2 * half);
            rowTwiddles.push_back ((float) w.real());
            rowTwiddles.push_back ((float) w.imag());
        }

    // Row k1 (in the bit-reversed order the row stages leave) times W^(lane * k1).
    const auto rowBits = (size_t) std::log2 ((double) rows);
    stepTwiddles.assign (2 * size, 0.0f);
    for (size_t row = 0; row < rows; ++row)
        for (size_t lane = 0; lane < lanes; ++lane)
        {
            const auto w = unitRoot ((lane * reverseBits (row, rowBits)) % size, size);
            stepTwiddles[2 * row * lanes + lane] = (float) w.real();
            stepTwiddles[(2 * row + 1) * lanes + lane] = (float) w.imag();
        }

    // Each in-vector stage appends signs, twiddle real parts and twiddle imaginary parts, `lanes`
    // floats each, plus each lane's partner lane ^ half. With 4 lanes the partners are 2,3,0,1,
    // then 1,0,3,2.
    for (size_t half = lanes / 2; half >= 1; half /= 2)
    {
        std::vector<float> signs (lanes), twiddleRe (lanes), twiddleIm (lanes);
        for (size_t lane = 0; lane < lanes; ++lane)
        {
            const bool upper = (lane & half) != 0;
            const auto w = upper ? unitRoot (lane % (2 * half) - half, 2 * half) : std::complex<double> (1.0, 0.0);
            signs[lane] = upper ? -1.0f : 1.0f;
            twiddleRe[lane] = (float) w.real();
            twiddleIm[lane] = (float) w.imag();
            lanePartners.push_back ((int) (lane ^ half));
        }
        laneTables.insert (laneTables.end(), signs.begin(), signs.end());
        laneTables.insert (laneTables.end(), twiddleRe.begin(), twiddleRe.end());
        laneTables.insert (laneTables.end(), twiddleIm.begin(), twiddleIm.end());
    }

    // The plan points into this object's vectors, which are not resized afterwards.
    plan = { size, lanes, rows, rowTwiddles.data(), stepTwiddles.data(), laneTables.data(), lanePartners.data() };
}

FftConvolution::ResponseSpectra::ResponseSpectra (const float* taps, int numTaps, int partitionSize, const simd::FftPlan& plan)
{
    const auto size = plan.size;
    const auto fftSize = (float) size;
    // 1000 taps in partitions of 256 give 4 partitions, the last holding 232 taps; no taps give
    // one silent partition.
    const int count = std::max (1, (numTaps + partitionSize - 1) / partitionSize);
    partitions.assign ((size_t) count, Spectrum { std::vector<float> (size, 0.0f), std::vector<float> (size, 0.0f) });

    // Overlap-save: each partition of the response, zero-padded to the transform size, scaled so
    // that the inverse transform comes back at unity gain.
    for (int p = 0; p < count; ++p)
    {
        auto& spectrum = partitions[(size_t) p];
        for (int i = 0; i < partitionSize && p * partitionSize + i < numTaps; ++i)
            spectrum.re[(size_t) i] = taps[p * partitionSize + i] / fftSize;
        simd::fftForward (spectrum.re.data(), spectrum.im.data(), plan);
    }
}

void FftConvolution::setImpulseResponse (const float* taps, int numTaps)
{
    // Builds the spectra, or finds them again for the same size and taps, then rebuilds every
    // channel's state; this allocates.
    numTaps = std::max (0, numTaps);
    response = SharedConstants<ResponseKey, ResponseSpectra>::get (responseKey ((size_t) fftSize, taps, numTaps), taps,
                                                                   numTaps, partitionSize, tables->plan);
    resizeChannels();
}

void FftConvolution::resizeChannels()
{
    const auto size = (size_t) fftSize;
    const Spectrum empty { std::vector<float> (size, 0.0f), std::vector<float> (size, 0.0f) };
    channels.assign ((size_t) numChannels, ChannelState {});
    for (auto& state : channels)
    {
        state.window = empty;
        // Partition p meets the window p blocks back: with one partition nothing is kept.
        state.history.assign (std::max<size_t> (countPartitions(), 1) - 1, empty);
        state.older = empty;
    }
}

void FftConvolution::reset() noexcept
{
    for (auto& state : channels)
    {
        // Zeros every spectrum in place and restarts the partition, keeping sizes unchanged.
        for (auto* spectrum : { &state.window, &state.older })
        {
            std::fill (spectrum->re.begin(), spectrum->re.end(), 0.0f);
            std::fill (spectrum->im.begin(), spectrum->im.end(), 0.0f);
        }
        for (auto& spectrum : state.history)
        {
            std::fill (spectrum.re.begin(), spectrum.re.end(), 0.0f);
            std::fill (spectrum.im.begin(), spectrum.im.end(), 0.0f);
        }
        state.position = 0;
    }
}

void FftConvolution::process (const juce::dsp::AudioBlock<const float>& input, const juce::dsp::AudioBlock<float>& output) noexcept
{
    // Channels beyond the prepared count or either block's count are left alone, and only the
    // shorter length is used.
    const auto numToProcess = std::min ({ (size_t) numChannels, input.getNumChannels(), output.getNumChannels() });
    const int n = (int) std::min (input.getNumSamples(), output.getNumSamples());
    if (countPartitions() == 0)
    {
        output.getSubsetChannelBlock (0, numToProcess).clear();
        return;
    }

    for (size_t channel = 0; channel < numToProcess; ++channel)
        processChannel (channels[channel], input.getChannelPointer (channel), output.getChannelPointer (channel), n);
}

void FftConvolution::processChannel (ChannelState& state, const float* input, float* output, int n) noexcept
{
    const auto size = (size_t) fftSize;
    for (int done = 0; done < n;)
    {
        // Pieces stop at partition ends: with partitions of 256, position 200 and 100 samples, 56
        // samples complete the partition and 44 start the next.
        const int length = std::min (n - done, partitionSize - state.position);

        // The window holds the previous partition, then the current one so far (the rest zero).
        const auto at = (size_t) (partitionSize + state.position);
        std::copy_n (input + done, length, state.window.re.data() + at);

        // The whole window is transformed for each piece, since its current half is only partly
        // filled.
        std::copy (state.window.re.begin(), state.window.re.end(), workRe.begin());
        std::fill (workIm.begin(), workIm.end(), 0.0f);
        simd::fftForward (workRe.data(), workIm.data(), tables->plan);

        const bool completes = state.position + length == partitionSize;
        // History must be updated before the multiply below overwrites workRe and workIm. Rotating
        // from the back moves the oldest spectrum to the front, where it is overwritten.
        if (completes && ! state.history.empty())
        {
            // This window's spectrum is now final: the newest of the history.
            std::rotate (state.history.rbegin(), state.history.rbegin() + 1, state.history.rend());
            std::copy (workRe.begin(), workRe.end(), state.history.front().re.begin());
            std::copy (workIm.begin(), workIm.end(), state.history.front().im.begin());
        }

        const auto& partitions = response->partitions;
        // Partition 0 applied to the current window, plus the older windows' contribution from the
        // last partition end, gives this partition's output spectrum.
        simd::multiplyAddSpectra (workRe.data(), workIm.data(), partitions[0].re.data(), partitions[0].im.data(),
                                  state.older.re.data(), state.older.im.data(), workRe.data(), workIm.data(), size);
        simd::fftInverse (workRe.data(), workIm.data(), tables->plan);

        // Overlap-save: the second half of the window holds this partition's output so far.
        std::copy_n (workRe.data() + at, length, output + done);

        state.position += length;
        done += length;
        if (completes)
            finishPartition (state);
    }
}

void FftConvolution::finishPartition (ChannelState& state) noexcept
{
    const auto size = (size_t) fftSize;
    const auto half = (size_t) partitionSize;

    // What the older windows contribute to the next partition: history[p - 1] with partition p.
    // With one partition it stays zero, as reset() and preparation left it.
    const auto& partitions = response->partitions;
    if (! state.history.empty())
    {
        std::fill (state.older.re.begin(), state.older.re.end(), 0.0f);
        std::fill (state.older.im.begin(), state.older.im.end(), 0.0f);
    }
    // history[p - 1] is the window p partitions back; history.front() is the one just completed.
    for (size_t p = 1; p < partitions.size(); ++p)
        simd::multiplyAddSpectra (state.history[p - 1].re.data(), state.history[p - 1].im.data(), partitions[p].re.data(),
                                  partitions[p].im.data(), state.older.re.data(), state.older.im.data(), state.older.re.data(),
                                  state.older.im.data(), size);

    // The current partition becomes the previous one; the new current one starts empty.
    std::copy_n (state.window.re.begin() + (std::ptrdiff_t) half, half, state.window.re.begin());
    // Zeroing the upper half means the next transforms see zeros past the samples written so far.
    std::fill (state.window.re.begin() + (std::ptrdiff_t) half, state.window.re.end(), 0.0f);
    state.position = 0;
}
} // namespace dsp
