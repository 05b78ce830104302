// Highway compiles this file once per instruction set (foreach_target.h includes it again for
// each), and HWY_DYNAMIC_DISPATCH picks the best one the CPU supports at run time.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "dsp/HalfBandKernels.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep

#include <hwy/highway.h>

#include "dsp/HalfBandKernels.h"
#include "dsp/common/SimdLanes-inl.h"

#include <algorithm>

HWY_BEFORE_NAMESPACE();
namespace dsp::simd::HWY_NAMESPACE
{
/** The symmetric half of a half-band filter for `count` output vectors side by side, each summed
    over the tap pairs in the same order as alone: independent sums keep the multiply-adds busy,
    where one sum waits on the previous multiply-add at every tap. */
template <size_t count>
HWY_INLINE void sumTapPairs (const float* HWY_RESTRICT now, const float* HWY_RESTRICT pairTaps, const int* HWY_RESTRICT older,
                             const int* HWY_RESTRICT newer, size_t numPairs, hn::Vec<Tag> (&sums)[count])
{
    const Tag d;
    const size_t lanes = hn::Lanes (d);
#pragma GCC unroll 4
    for (size_t k = 0; k < count; ++k)
        sums[k] = hn::Zero (d);
    for (size_t p = 0; p < numPairs; ++p)
    {
        const auto tap = hn::Set (d, pairTaps[p]);
        const float* a = now - older[p];
        const float* b = now - newer[p];
#pragma GCC unroll 4
        for (size_t k = 0; k < count; ++k)
            sums[k] = hn::MulAdd (hn::Add (hn::LoadU (d, a + k * lanes), hn::LoadU (d, b + k * lanes)), tap, sums[k]);
    }
}

/** The symmetric sums for output vectors i = 0, lanes, 2 lanes, ... below n, four at a time while
    four fit: emit (i, sum, valid) takes each, valid being the outputs of it below n. The line is
    padded by a vector, so the last, partial vector may read past n. */
template <class Emit>
HWY_INLINE void forEachTapPairSum (const float* HWY_RESTRICT now, size_t n, const float* HWY_RESTRICT pairTaps,
                                   const int* HWY_RESTRICT older, const int* HWY_RESTRICT newer, size_t numPairs, Emit&& emit)
{
    const size_t lanes = hn::Lanes (Tag());
    constexpr size_t together = 4;
    size_t i = 0;
    for (; i + together * lanes <= n; i += together * lanes)
    {
        hn::Vec<Tag> sums[together];
        sumTapPairs (now + i, pairTaps, older, newer, numPairs, sums);
#pragma GCC unroll 4
        for (size_t k = 0; k < together; ++k)
            emit (i + k * lanes, sums[k], lanes);
    }
    for (; i < n; i += lanes)
    {
        hn::Vec<Tag> sum[1];
        sumTapPairs (now + i, pairTaps, older, newer, numPairs, sum);
        emit (i, sum[0], std::min (lanes, n - i));
    }
}

void HalfBandUp (const float* HWY_RESTRICT line, size_t history, size_t n, const float* HWY_RESTRICT pairTaps,
                 const int* HWY_RESTRICT older, const int* HWY_RESTRICT newer, size_t numPairs, int centreDelay,
                 float centreTap, float* HWY_RESTRICT out)
{
    const Tag d;
    const size_t lanes = hn::Lanes (d);
    const float* now = line + history;
    const auto centre = hn::Set (d, centreTap);
    forEachTapPairSum (now, n, pairTaps, older, newer, numPairs, [&] (size_t i, hn::Vec<Tag> even, size_t valid) {
        const auto odd = hn::Mul (hn::LoadU (d, now + i - centreDelay), centre);
        if (valid == lanes)
        {
            hn::StoreInterleaved2 (even, odd, d, out + 2 * i);
        }
        else
        {
            HWY_ALIGN float pairs[2 * maxLanes];
            hn::StoreInterleaved2 (even, odd, d, pairs);
            std::copy (pairs, pairs + 2 * valid, out + 2 * i);
        }
    });
}

void HalfBandDown (const float* HWY_RESTRICT evenLine, size_t evenHistory, const float* HWY_RESTRICT oddLine,
                   size_t oddHistory, size_t n, const float* HWY_RESTRICT pairTaps, const int* HWY_RESTRICT older,
                   const int* HWY_RESTRICT newer, size_t numPairs, int centreDelay, float centreTap, float* HWY_RESTRICT out)
{
    const Tag d;
    const size_t lanes = hn::Lanes (d);
    const float* oddNow = oddLine + oddHistory;
    const auto centre = hn::Set (d, centreTap);
    forEachTapPairSum (evenLine + evenHistory, n, pairTaps, older, newer, numPairs, [&] (size_t i, hn::Vec<Tag> sum, size_t valid) {
        const auto acc = hn::MulAdd (hn::LoadU (d, oddNow + i - centreDelay), centre, sum);
        if (valid == lanes)
        {
            hn::StoreU (acc, d, out + i);
        }
        else
        {
            HWY_ALIGN float tail[maxLanes];
            hn::Store (acc, d, tail);
            std::copy (tail, tail + valid, out + i);
        }
    });
}
} // namespace dsp::simd::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace dsp::simd
{
HWY_EXPORT (HalfBandUp);

void halfBandUp (const float* line, size_t history, size_t n, const float* pairTaps, const int* older, const int* newer,
                 size_t numPairs, int centreDelay, float centreTap, float* out) noexcept
{
    HWY_DYNAMIC_DISPATCH (HalfBandUp) (line, history, n, pairTaps, older, newer, numPairs, centreDelay, centreTap, out);
}

HWY_EXPORT (HalfBandDown);

void halfBandDown (const float* evenLine, size_t evenHistory, const float* oddLine, size_t oddHistory, size_t n,
                   const float* pairTaps, const int* older, const int* newer, size_t numPairs, int centreDelay,
                   float centreTap, float* out) noexcept
{
    HWY_DYNAMIC_DISPATCH (HalfBandDown) (evenLine, evenHistory, oddLine, oddHistory, n, pairTaps, older, newer, numPairs, centreDelay, centreTap, out);
}
} // namespace dsp::simd
#endif
