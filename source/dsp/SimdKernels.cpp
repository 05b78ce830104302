// Highway compiles this file once per instruction set (foreach_target.h includes it again for
// each), and HWY_DYNAMIC_DISPATCH picks the best one the CPU supports at run time.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "dsp/SimdKernels.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep

#include <hwy/contrib/math/math-inl.h>
#include <hwy/highway.h>

#include "dsp/SimdKernels.h"

#include <algorithm>
#include <cstring>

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

void FirFilter (const float* HWY_RESTRICT reversedTaps, size_t numTaps, const float* HWY_RESTRICT line,
                float* HWY_RESTRICT out, size_t n)
{
    const Tag d;
    const size_t lanes = hn::Lanes (d);
    size_t i = 0;

    // Four output vectors at a time share each broadcast tap.
    for (; i + 4 * lanes <= n; i += 4 * lanes)
    {
        auto a0 = hn::Zero (d), a1 = hn::Zero (d), a2 = hn::Zero (d), a3 = hn::Zero (d);
        const float* x = line + i;
        for (size_t j = 0; j < numTaps; ++j)
        {
            const auto tap = hn::Set (d, reversedTaps[j]);
            a0 = hn::MulAdd (tap, hn::LoadU (d, x + j), a0);
            a1 = hn::MulAdd (tap, hn::LoadU (d, x + j + lanes), a1);
            a2 = hn::MulAdd (tap, hn::LoadU (d, x + j + 2 * lanes), a2);
            a3 = hn::MulAdd (tap, hn::LoadU (d, x + j + 3 * lanes), a3);
        }
        hn::StoreU (a0, d, out + i);
        hn::StoreU (a1, d, out + i + lanes);
        hn::StoreU (a2, d, out + i + 2 * lanes);
        hn::StoreU (a3, d, out + i + 3 * lanes);
    }

    for (; i < n; i += lanes)
    {
        // The line is padded by a vector, so the last, partial vector may read past n.
        auto acc = hn::Zero (d);
        const float* x = line + i;
        for (size_t j = 0; j < numTaps; ++j)
            acc = hn::MulAdd (hn::Set (d, reversedTaps[j]), hn::LoadU (d, x + j), acc);

        if (i + lanes <= n)
        {
            hn::StoreU (acc, d, out + i);
        }
        else
        {
            HWY_ALIGN float tail[maxLanes];
            hn::Store (acc, d, tail);
            std::copy (tail, tail + (n - i), out + i);
        }
    }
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

void LevelsDb (const float* in, float* out, size_t n)
{
    const Tag d;
    const size_t lanes = hn::Lanes (d);
    const auto smallest = hn::Set (d, 1.0e-21f);
    const auto scale = hn::Set (d, decibelsPerNeper);
    auto level = [&] (auto x) { return hn::Mul (scale, hn::Log (d, hn::Max (hn::Abs (x), smallest))); };
    overBlock (
        n, lanes, [&] (size_t i) { hn::StoreU (level (hn::LoadU (d, in + i)), d, out + i); },
        [&] (size_t i, size_t count) {
            HWY_ALIGN float x[maxLanes];
            std::fill (x, x + maxLanes, 1.0f);
            std::copy (in + i, in + i + count, x);
            hn::Store (level (hn::Load (d, x)), d, x);
            std::copy (x, x + count, out + i);
        });
}

void ApplyGainsDb (float* HWY_RESTRICT samples, const float* HWY_RESTRICT gainsDb, size_t n)
{
    transformInPlace (samples, gainsDb, n, [] (auto d, auto x, auto gainDb) {
        return hn::Mul (x, hn::Exp (d, hn::Mul (gainDb, hn::Set (d, nepersPerDecibel))));
    });
}

void Saturate (float* HWY_RESTRICT samples, const float* HWY_RESTRICT driveDb, size_t n)
{
    transformInPlace (samples, driveDb, n, [] (auto d, auto v, auto db) {
        const auto drive = hn::Exp (d, hn::Mul (db, hn::Set (d, nepersPerDecibel)));
        const auto x = hn::Mul (drive, v);
        const auto x2 = hn::Mul (x, x);
        const auto numerator =
            hn::Mul (x, hn::MulAdd (x2, hn::MulAdd (x2, hn::Add (hn::Set (d, 378.0f), x2), hn::Set (d, 17325.0f)), hn::Set (d, 135135.0f)));
        const auto denominator = hn::MulAdd (
            x2, hn::MulAdd (x2, hn::MulAdd (hn::Set (d, 28.0f), x2, hn::Set (d, 3150.0f)), hn::Set (d, 62370.0f)), hn::Set (d, 135135.0f));
        return hn::Div (hn::Div (numerator, denominator), drive);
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

float SumOfSquares (const float* x, size_t n)
{
    return accumulate (x, n, [] (auto v) { return hn::Mul (v, v); });
}

float Sum (const float* x, size_t n)
{
    return accumulate (x, n, [] (auto v) { return v; });
}

void ApplyGainRamp (float* samples, size_t n, float startGain, float endGain)
{
    const Tag d;
    const size_t lanes = hn::Lanes (d);
    const float increment = (endGain - startGain) / (float) n;
    const auto step = hn::Set (d, increment * (float) lanes);
    auto gains = hn::MulAdd (hn::Iota (d, 0.0f), hn::Set (d, increment), hn::Set (d, startGain));
    overBlock (
        n, lanes,
        [&] (size_t i) {
            hn::StoreU (hn::Mul (hn::LoadU (d, samples + i), gains), d, samples + i);
            gains = hn::Add (gains, step);
        },
        [&] (size_t i, size_t count) {
            HWY_ALIGN float x[maxLanes] = {};
            std::copy (samples + i, samples + i + count, x);
            hn::Store (hn::Mul (hn::Load (d, x), gains), d, x);
            std::copy (x, x + count, samples + i);
        });
}

void Sanitise (float* samples, size_t n, float limit)
{
    const Tag d;
    const size_t lanes = hn::Lanes (d);
    const auto high = hn::Set (d, limit);
    const auto low = hn::Neg (high);
    auto clean = [&] (auto x) { return hn::IfThenElseZero (hn::IsFinite (x), hn::Min (hn::Max (x, low), high)); };
    overBlock (
        n, lanes, [&] (size_t i) { hn::StoreU (clean (hn::LoadU (d, samples + i)), d, samples + i); },
        [&] (size_t i, size_t count) {
            HWY_ALIGN float x[maxLanes] = {};
            std::copy (samples + i, samples + i + count, x);
            hn::Store (clean (hn::Load (d, x)), d, x);
            std::copy (x, x + count, samples + i);
        });
}

bool AllFinite (const float* samples, size_t n)
{
    const Tag d;
    const size_t lanes = hn::Lanes (d);
    // x * 0 is 0 for every finite x and NaN otherwise, so one sum tells for the whole block.
    auto zeros = hn::Zero (d);
    size_t i = 0;
    for (; i + lanes <= n; i += lanes)
        zeros = hn::Add (zeros, hn::Mul (hn::LoadU (d, samples + i), hn::Zero (d)));
    bool finite = hn::AllTrue (d, hn::Eq (zeros, hn::Zero (d)));
    for (; i < n; ++i)
        finite = finite && (samples[i] * 0.0f == 0.0f);
    return finite;
}

void HalfBandUp (const float* HWY_RESTRICT line, size_t history, size_t n, const float* HWY_RESTRICT pairTaps,
                 const int* HWY_RESTRICT older, const int* HWY_RESTRICT newer, size_t numPairs, int centreDelay,
                 float centreTap, float* HWY_RESTRICT out)
{
    const Tag d;
    const size_t lanes = hn::Lanes (d);
    const float* now = line + history;
    const auto centre = hn::Set (d, centreTap);
    for (size_t i = 0; i < n; i += lanes)
    {
        // The line is padded by a vector, so the last, partial vector may read past n.
        auto even = hn::Zero (d);
        for (size_t p = 0; p < numPairs; ++p)
            even = hn::MulAdd (hn::Add (hn::LoadU (d, now + i - older[p]), hn::LoadU (d, now + i - newer[p])),
                               hn::Set (d, pairTaps[p]), even);
        const auto odd = hn::Mul (hn::LoadU (d, now + i - centreDelay), centre);

        if (i + lanes <= n)
        {
            hn::StoreInterleaved2 (even, odd, d, out + 2 * i);
        }
        else
        {
            HWY_ALIGN float pairs[2 * maxLanes];
            hn::StoreInterleaved2 (even, odd, d, pairs);
            std::copy (pairs, pairs + 2 * (n - i), out + 2 * i);
        }
    }
}

void Deinterleave (const float* HWY_RESTRICT in, size_t n, float* HWY_RESTRICT even, float* HWY_RESTRICT odd)
{
    const Tag d;
    const size_t lanes = hn::Lanes (d);
    size_t i = 0;
    for (; i + lanes <= n; i += lanes)
    {
        hn::Vec<Tag> e, o;
        hn::LoadInterleaved2 (d, in + 2 * i, e, o);
        hn::StoreU (e, d, even + i);
        hn::StoreU (o, d, odd + i);
    }
    for (; i < n; ++i)
    {
        even[i] = in[2 * i];
        odd[i] = in[2 * i + 1];
    }
}

void HalfBandDown (const float* HWY_RESTRICT evenLine, size_t evenHistory, const float* HWY_RESTRICT oddLine,
                   size_t oddHistory, size_t n, const float* HWY_RESTRICT pairTaps, const int* HWY_RESTRICT older,
                   const int* HWY_RESTRICT newer, size_t numPairs, int centreDelay, float centreTap, float* HWY_RESTRICT out)
{
    const Tag d;
    const size_t lanes = hn::Lanes (d);
    const float* evenNow = evenLine + evenHistory;
    const float* oddNow = oddLine + oddHistory;
    const auto centre = hn::Set (d, centreTap);
    for (size_t i = 0; i < n; i += lanes)
    {
        auto acc = hn::Zero (d);
        for (size_t p = 0; p < numPairs; ++p)
            acc = hn::MulAdd (hn::Add (hn::LoadU (d, evenNow + i - older[p]), hn::LoadU (d, evenNow + i - newer[p])),
                              hn::Set (d, pairTaps[p]), acc);
        acc = hn::MulAdd (hn::LoadU (d, oddNow + i - centreDelay), centre, acc);

        if (i + lanes <= n)
        {
            hn::StoreU (acc, d, out + i);
        }
        else
        {
            HWY_ALIGN float tail[maxLanes];
            hn::Store (acc, d, tail);
            std::copy (tail, tail + (n - i), out + i);
        }
    }
}

const char* TargetName()
{
    return hwy::TargetName (HWY_TARGET);
}
} // namespace dsp::simd::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace dsp::simd
{
HWY_EXPORT (FirFilter);
HWY_EXPORT (LevelsDb);
HWY_EXPORT (ApplyGainsDb);
HWY_EXPORT (Saturate);
HWY_EXPORT (SumOfSquares);
HWY_EXPORT (Sum);
HWY_EXPORT (ApplyGainRamp);
HWY_EXPORT (Sanitise);
HWY_EXPORT (AllFinite);
HWY_EXPORT (HalfBandUp);
HWY_EXPORT (Deinterleave);
HWY_EXPORT (HalfBandDown);
HWY_EXPORT (TargetName);

void selectInstructionSet() noexcept
{
    // The first dispatch through the table settles the target for the process.
    HWY_DYNAMIC_DISPATCH (TargetName)();
}

const char* instructionSetName() noexcept
{
    return HWY_DYNAMIC_DISPATCH (TargetName)();
}

void firFilter (const float* reversedTaps, size_t numTaps, const float* line, float* out, size_t n) noexcept
{
    HWY_DYNAMIC_DISPATCH (FirFilter) (reversedTaps, numTaps, line, out, n);
}

void levelsDb (const float* in, float* out, size_t n) noexcept
{
    HWY_DYNAMIC_DISPATCH (LevelsDb) (in, out, n);
}

void applyGainsDb (float* samples, const float* gainsDb, size_t n) noexcept
{
    HWY_DYNAMIC_DISPATCH (ApplyGainsDb) (samples, gainsDb, n);
}

void saturate (float* samples, const float* driveDb, size_t n) noexcept
{
    HWY_DYNAMIC_DISPATCH (Saturate) (samples, driveDb, n);
}

float sumOfSquares (const float* x, size_t n) noexcept
{
    return HWY_DYNAMIC_DISPATCH (SumOfSquares) (x, n);
}

float sum (const float* x, size_t n) noexcept
{
    return HWY_DYNAMIC_DISPATCH (Sum) (x, n);
}

void applyGainRamp (float* samples, size_t n, float startGain, float endGain) noexcept
{
    if (n > 0)
        HWY_DYNAMIC_DISPATCH (ApplyGainRamp) (samples, n, startGain, endGain);
}

void sanitise (float* samples, size_t n, float limit) noexcept
{
    HWY_DYNAMIC_DISPATCH (Sanitise) (samples, n, limit);
}

bool allFinite (const float* samples, size_t n) noexcept
{
    return HWY_DYNAMIC_DISPATCH (AllFinite) (samples, n);
}

void halfBandUp (const float* line, size_t history, size_t n, const float* pairTaps, const int* older, const int* newer,
                 size_t numPairs, int centreDelay, float centreTap, float* out) noexcept
{
    HWY_DYNAMIC_DISPATCH (HalfBandUp) (line, history, n, pairTaps, older, newer, numPairs, centreDelay, centreTap, out);
}

void deinterleave (const float* in, size_t n, float* even, float* odd) noexcept
{
    HWY_DYNAMIC_DISPATCH (Deinterleave) (in, n, even, odd);
}

void halfBandDown (const float* evenLine, size_t evenHistory, const float* oddLine, size_t oddHistory, size_t n,
                   const float* pairTaps, const int* older, const int* newer, size_t numPairs, int centreDelay,
                   float centreTap, float* out) noexcept
{
    HWY_DYNAMIC_DISPATCH (HalfBandDown) (evenLine, evenHistory, oddLine, oddHistory, n, pairTaps, older, newer, numPairs,
                                         centreDelay, centreTap, out);
}
} // namespace dsp::simd
#endif
