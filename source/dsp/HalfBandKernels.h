#pragma once

#include "common/BlockKernels.h"

#include <cstddef>

/** HalfBandOversampler's polyphase filter loops. All functions are real-time safe: no allocation, no locks. Pointers may be unaligned; n may be
    any count, including 0. Where a function reads ahead of or behind its pointers, it says so.
    Each is compiled for every instruction set Highway supports on the platform and dispatched at
    run time to the widest the CPU has. */
namespace dsp::simd
{
/** One half-band stage up: from `line` (history of `history` samples, then n new samples, all
    already doubled, then linePadding readable samples) writes 2n samples into out: out[2i] = sum over the pairs p of
    (line[history + i - older[p]] + line[history + i - newer[p]]) * pairTaps[p], and
    out[2i + 1] = line[history + i - centreDelay] * centreTap. */
void halfBandUp (const float* line, size_t history, size_t n, const float* pairTaps, const int* older,
                 const int* newer, size_t numPairs, int centreDelay, float centreTap, float* out) noexcept;

/** One half-band stage down: out[i] = sum over the pairs p of
    (evenLine[evenHistory + i - older[p]] + evenLine[evenHistory + i - newer[p]]) * pairTaps[p]
    + oddLine[oddHistory + i - centreDelay] * centreTap, for i < n. Both lines are padded by
    linePadding readable samples. */
void halfBandDown (const float* evenLine, size_t evenHistory, const float* oddLine, size_t oddHistory, size_t n,
                   const float* pairTaps, const int* older, const int* newer, size_t numPairs, int centreDelay,
                   float centreTap, float* out) noexcept;
} // namespace dsp::simd
