#pragma once

#include <cstddef>

/** A direct-form FIR in SIMD, for comparison with the FFT convolution the chain runs. All functions are real-time safe: no allocation, no locks. Pointers may be unaligned; n may be
    any count, including 0. Where a function reads ahead of or behind its pointers, it says so.
    Each is compiled for every instruction set Highway supports on the platform and dispatched at
    run time to the widest the CPU has. */
namespace dsp::simd
{
/** out[i] = sum over j < numTaps of reversedTaps[j] * line[i + j], for i < n: a direct-form FIR
    whose taps are stored last tap first, over a line that holds numTaps - 1 samples of history
    followed by the n new ones (and linePadding readable samples). out must not overlap line. */
void firFilter (const float* reversedTaps, size_t numTaps, const float* line, float* out, size_t n) noexcept;
} // namespace dsp::simd
