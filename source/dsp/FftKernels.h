#pragma once

#include <cstddef>

/** FftConvolution's transforms and spectrum products. All functions are real-time safe: no allocation, no locks. Pointers may be unaligned; n may be
    any count, including 0. Where a function reads ahead of or behind its pointers, it says so.
    Each is compiled for every instruction set Highway supports on the platform and dispatched at
    run time to the widest the CPU has. */
namespace dsp::simd
{
/** A complex FFT of a power-of-two size, split into real and imaginary arrays, laid out for the
    instruction set in use: `size` samples form rows of floatLanes() consecutive samples; the
    transform runs radix 2 across the rows, then applies the four-step twiddles, then radix 2
    across the lanes. Its spectrum comes out in a fixed but scrambled order, which is all a
    convolution needs: spectra are only multiplied bin by bin, and the inverse takes them back.
    The tables are built by FftConvolution for this size and lane count. */
struct FftPlan
{
    size_t size = 0, lanes = 1, rows = 0;
    const float* rowTwiddles = nullptr;  // per row stage of half-size h (rows/2 down to 1): h pairs {re, im}
    const float* stepTwiddles = nullptr; // per row: `lanes` real parts, then `lanes` imaginary parts
    const float* laneTables = nullptr;   // per lane stage (lanes/2 down to 1): signs, twiddle re, twiddle im
    const int* lanePartners = nullptr;   // per lane stage: the index of each lane's partner
};

/** In place. The inverse leaves the result multiplied by the size. */
void fftForward (float* re, float* im, const FftPlan& plan) noexcept;
void fftInverse (float* re, float* im, const FftPlan& plan) noexcept;

/** out = base + a * b, bin by bin (complex, split arrays); out may be base. */
void multiplyAddSpectra (const float* aRe, const float* aIm, const float* bRe, const float* bIm, const float* baseRe,
                         const float* baseIm, float* outRe, float* outIm, size_t n) noexcept;
} // namespace dsp::simd
