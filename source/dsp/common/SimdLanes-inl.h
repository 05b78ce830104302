// Per-target helpers of the dsp kernels, included by each kernel file inside Highway's
// per-target compilation (hence the toggling include guard instead of #pragma once).
#if defined(ORVANE_DSP_COMMON_SIMD_LANES_INL_H_) == defined(HWY_TARGET_TOGGLE)
 #ifdef ORVANE_DSP_COMMON_SIMD_LANES_INL_H_
  #undef ORVANE_DSP_COMMON_SIMD_LANES_INL_H_
 #else
  #define ORVANE_DSP_COMMON_SIMD_LANES_INL_H_
 #endif

 #include <hwy/highway.h>

 #include <algorithm>
 #include <limits>

HWY_BEFORE_NAMESPACE();
namespace dsp::simd::HWY_NAMESPACE
{
namespace hn = hwy::HWY_NAMESPACE;
using Tag = hn::ScalableTag<float>;

constexpr size_t maxLanes = HWY_MAX_BYTES / sizeof (float);
constexpr float decibelsPerNeper = 8.6858896380650365f; // 20 / ln (10)
constexpr float nepersPerDecibel = 0.11512925464970229f; // ln (10) / 20

/** Runs op (pointerOffset, vectorCount) over whole vectors, then once over the tail copied into a
    zero-padded vector-sized scratch, so elementwise kernels never touch memory past n. */
template <typename WholeVectors, typename Tail>
HWY_INLINE void overBlock (size_t n, size_t lanes, WholeVectors&& whole, Tail&& tail)
{
    size_t i = 0;
    for (; i + lanes <= n; i += lanes)
        whole (i);
    if (i < n)
        tail (i, n - i);
}

template <typename Transform>
HWY_INLINE void transformInPlace (float* HWY_RESTRICT samples, const float* HWY_RESTRICT other, size_t n, Transform&& transform)
{
    const Tag d;
    const size_t lanes = hn::Lanes (d);
    overBlock (
        n, lanes,
        [&] (size_t i) { hn::StoreU (transform (d, hn::LoadU (d, samples + i), hn::LoadU (d, other + i)), d, samples + i); },
        [&] (size_t i, size_t count) {
            HWY_ALIGN float x[maxLanes] = {};
            HWY_ALIGN float y[maxLanes] = {};
            std::copy (samples + i, samples + i + count, x);
            std::copy (other + i, other + i + count, y);
            hn::Store (transform (d, hn::Load (d, x), hn::Load (d, y)), d, x);
            std::copy (x, x + count, samples + i);
        });
}

template <typename Term>
HWY_INLINE float accumulate (const float* x, size_t n, Term&& term)
{
    const Tag d;
    const size_t lanes = hn::Lanes (d);
    auto s0 = hn::Zero (d), s1 = hn::Zero (d);
    size_t i = 0;
    for (; i + 2 * lanes <= n; i += 2 * lanes)
    {
        s0 = hn::Add (s0, term (hn::LoadU (d, x + i)));
        s1 = hn::Add (s1, term (hn::LoadU (d, x + i + lanes)));
    }
    if (i + lanes <= n)
    {
        s0 = hn::Add (s0, term (hn::LoadU (d, x + i)));
        i += lanes;
    }
    if (i < n)
    {
        HWY_ALIGN float tail[maxLanes] = {};
        std::copy (x + i, x + n, tail);
        s1 = hn::Add (s1, term (hn::Load (d, tail)));
    }
    return hn::GetLane (hn::SumOfLanes (d, hn::Add (s0, s1)));
}

// The recurrences below run sample after sample. The two channels share each instruction where
// the target has two double lanes (one after the other on a scalar target), and every decision
// is a per-lane select, so nothing waits on a mispredicted branch. Pairs are interleaved in
// memory: element 2i + k belongs to channel k.
using PairTag = hn::CappedTag<double, 2>;
using FloatPairTag = hn::Rebind<float, PairTag>;

/** Calls run (firstLane, laneCount) once with both channels, or once per channel. */
template <typename Run>
HWY_INLINE void forEachLaneGroup (Run&& run)
{
    const size_t lanes = hn::Lanes (PairTag());
    for (size_t first = 0; first < 2; first += lanes)
        run (first, lanes);
}

HWY_INLINE hn::Vec<PairTag> loadFloats (const float* values)
{
    return hn::PromoteTo (PairTag(), hn::LoadU (FloatPairTag(), values));
}

HWY_INLINE void storeFloats (hn::Vec<PairTag> v, float* out)
{
    hn::StoreU (hn::DemoteTo (FloatPairTag(), v), FloatPairTag(), out);
}
} // namespace dsp::simd::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif
