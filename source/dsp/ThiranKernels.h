#pragma once

#include <cstddef>

/** ThiranDelay's all-pass recursion. All functions are real-time safe: no allocation, no locks. Pointers may be unaligned; n may be
    any count, including 0. Where a function reads ahead of or behind its pointers, it says so.
    Each is compiled for every instruction set Highway supports on the platform and dispatched at
    run time to the widest the CPU has. */
namespace dsp::simd
{
/** y[i] = x[i] - coefficient * y[i - 1] over two channels side by side, in place; memory holds
    each channel's last y. */
void recursePairs (float* pairs, size_t n, float coefficient, float* memory) noexcept;
} // namespace dsp::simd
