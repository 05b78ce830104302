#pragma once

#include <cstddef>

/** The loops over whole blocks that the units of dsp/ and metering/ share, in SIMD through Google
    Highway, and the choice of instruction set they all run with.

All functions are real-time safe: no allocation, no locks. Pointers may be unaligned; n may be
    any count, including 0. Where a function reads ahead of or behind its pointers, it says so.
    Each is compiled for every instruction set Highway supports on the platform and dispatched at
    run time to the widest the CPU has. */
namespace dsp::simd
{
/** Samples of readable padding that the FIR and half-band kernels need after the end of their
    lines: they compute whole vectors, and the widest vector of any target is 64 floats. */
inline constexpr size_t linePadding = 64;

/** Picks the instruction set now, so that the first block on the audio thread does not. */
void selectInstructionSet() noexcept;

/** The name of the instruction set in use, e.g. "AVX3" or "AVX2". */
const char* instructionSetName() noexcept;

/** Float lanes of the instruction set in use (1 where there is no SIMD). */
size_t floatLanes() noexcept;

/** Sum of squares / plain sum of x[0 .. n). */
float sumOfSquares (const float* x, size_t n) noexcept;
float sum (const float* x, size_t n) noexcept;

/** samples[i] *= start + (end - start) * i / n: a linear gain ramp. */
void applyGainRamp (float* samples, size_t n, float startGain, float endGain) noexcept;

/** Non-finite samples become 0, the rest are limited to [-limit, limit]. */
void sanitise (float* samples, size_t n, float limit) noexcept;

/** True if every sample is finite. */
bool allFinite (const float* samples, size_t n) noexcept;

/** Interleaves two channels: pairs[2i] = first[i], pairs[2i + 1] = second[i]. */
void interleave (const float* first, const float* second, size_t n, float* pairs) noexcept;

/** Splits 2n interleaved samples into the even and the odd ones. */
void deinterleave (const float* in, size_t n, float* even, float* odd) noexcept;

/** A cascade of biquad sections over two channels side by side (pairs[2i + k] is sample i of
    channel k), each section in transposed direct form II as the framework's IIR filter computes
    it: y = x b0 + s0; s0 = x b1 - y a1 + s1; s1 = x b2 - y a2 (with fused multiply-adds, summed
    in the order that keeps the sample-to-sample dependency short). coefficients holds
    {b0, b1, b2, a1, a2} per section (a first-order section has b2 = a2 = 0), memory {s0 of both
    channels, s1 of both channels} per section. */
void biquadCascade (float* pairs, size_t n, const float* coefficients, size_t numSections, float* memory) noexcept;

/** out[i] = 20 log10 (max (|in[i]|, 1e-21)). in and out may be the same. */
void levelsDb (const float* in, float* out, size_t n) noexcept;

/** samples[i] *= 10^(gainsDb[i] / 20). */
void applyGainsDb (float* samples, const float* gainsDb, size_t n) noexcept;

/** The largest of x[0 .. n); -infinity for n = 0. */
float maximum (const float* x, size_t n) noexcept;
} // namespace dsp::simd
