// Highway compiles this file once per instruction set (foreach_target.h includes it again for
// each), and HWY_DYNAMIC_DISPATCH picks the best one the CPU supports at run time.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "dsp/SimdKernels.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep

#include <hwy/contrib/math/math-inl.h>
#include <hwy/highway.h>

#include "dsp/SimdKernels.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

// Everything up to HWY_AFTER_NAMESPACE is compiled with the current target's attributes, inside
// that target's own HWY_NAMESPACE, so each copy of these kernels has distinct symbols.
HWY_BEFORE_NAMESPACE();
namespace dsp::simd::HWY_NAMESPACE
{
namespace hn = hwy::HWY_NAMESPACE;
using Tag = hn::ScalableTag<float>;

// The most floats one vector holds on any target. It sizes every stack scratch for partial
// vectors, so the scratch fits whichever target this copy is compiled for.
constexpr size_t maxLanes = HWY_MAX_BYTES / sizeof (float);
constexpr float decibelsPerNeper = 8.6858896380650365f; // 20 / ln (10)
// Worked example for the pair: a gain of 6 dB becomes exp (6 * 0.11513) = exp (0.6908) ≈ 1.995. A
// magnitude of 0.5 becomes ln (0.5) * 8.686 ≈ -6.02 dB.
constexpr float nepersPerDecibel = 0.11512925464970229f; // ln (10) / 20

/** Runs op (pointerOffset, vectorCount) over whole vectors, then once over the tail copied into a
    zero-padded vector-sized scratch, so elementwise kernels never touch memory past n. */
template <typename WholeVectors, typename Tail>
HWY_INLINE void overBlock (size_t n, size_t lanes, WholeVectors&& whole, Tail&& tail)
{
    // Example: n = 10, lanes = 4 calls whole (0), whole (4), then tail (8, 2). With n = 0 neither
    // callback runs, and with n a multiple of lanes the tail never runs.
    size_t i = 0;
    for (; i + lanes <= n; i += lanes)
        whole (i);
    if (i < n)
        tail (i, n - i);
}

// out[i] = sum over j of reversedTaps[j] * line[i + j] for i below n, so line[0] is the oldest
// sample the first output needs. Line must hold n + numTaps - 1 samples plus the vector of padding
// the remainder loop reads.
void FirFilter (const float* HWY_RESTRICT reversedTaps, size_t numTaps, const float* HWY_RESTRICT line,
                float* HWY_RESTRICT out, size_t n)
{
    // Vectors are capped at eight floats even where the target's are wider. Each block step then
    // covers at most 32 outputs, and the tail scratch of maxLanes always fits.
    const hn::CappedTag<float, 8> d;
    const size_t lanes = hn::Lanes (d);
    size_t i = 0;

    // Four output vectors at a time share each broadcast tap.
    for (; i + 4 * lanes <= n; i += 4 * lanes)
    {
        // Four independent accumulators: each tap is broadcast once and feeds four multiply-adds
        // that do not wait on one another.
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

    // Remainder after the four-vector blocks, one vector at a time. Example: n = 10 with 8 lanes
    // skips the block loop (it needs 32), stores lanes 0 to 7 whole, then copies only 2 of the
    // next vector.
    for (; i < n; i += lanes)
    {
        // The line is padded by a vector, so the last, partial vector may read past n.
        auto acc = hn::Zero (d);
        const float* x = line + i;
        for (size_t j = 0; j < numTaps; ++j)
            acc = hn::MulAdd (hn::Set (d, reversedTaps[j]), hn::LoadU (d, x + j), acc);

        // A full vector is stored directly. A partial one goes through the aligned scratch so out
        // is never written past n.
        if (i + lanes <= n)
        {
            hn::StoreU (acc, d, out + i);
        }
        else
        {
            // Aligned, because hn::Store (unlike StoreU) requires an aligned address.
            HWY_ALIGN float tail[maxLanes];
            hn::Store (acc, d, tail);
            std::copy (tail, tail + (n - i), out + i);
        }
    }
}

// Applies transform (d, sample, other) lane by lane and writes the result back over samples; other
// is only read. Both arrays must hold n values.
template <typename Transform>
HWY_INLINE void transformInPlace (float* HWY_RESTRICT samples, const float* HWY_RESTRICT other, size_t n, Transform&& transform)
{
    const Tag d;
    const size_t lanes = hn::Lanes (d);
    overBlock (
        n, lanes,
        [&] (size_t i) { hn::StoreU (transform (d, hn::LoadU (d, samples + i), hn::LoadU (d, other + i)), d, samples + i); },
        [&] (size_t i, size_t count) {
            // Zero-filled so the unused lanes hold 0, which each transform here maps to a finite
            // value. Only the first count results are copied back.
            HWY_ALIGN float x[maxLanes] = {};
            HWY_ALIGN float y[maxLanes] = {};
            std::copy (samples + i, samples + i + count, x);
            std::copy (other + i, other + i + count, y);
            hn::Store (transform (d, hn::Load (d, x), hn::Load (d, y)), d, x);
            std::copy (x, x + count, samples + i);
        });
}

// out[i] = 20 log10 (max (|in[i]|, 1e-21)), computed as a natural log times decibelsPerNeper. The
// floor turns a zero sample into about -420 dB instead of minus infinity. Example: 0.5 gives ln
// 0.5 * 8.686 ≈ -6.02 dB.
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
            // Padding lanes hold 1.0, a level of 0 dB, so their discarded results stay finite.
            std::fill (x, x + maxLanes, 1.0f);
            std::copy (in + i, in + i + count, x);
            hn::Store (level (hn::Load (d, x)), d, x);
            std::copy (x, x + count, out + i);
        });
}

// samples[i] *= exp (gainsDb[i] * ln 10 / 20), which is 10^(gainsDb[i] / 20). Example: -6.02 dB
// scales by 0.5, and 0 dB leaves the sample unchanged.
void ApplyGainsDb (float* HWY_RESTRICT samples, const float* HWY_RESTRICT gainsDb, size_t n)
{
    transformInPlace (samples, gainsDb, n, [] (auto d, auto x, auto gainDb) {
        return hn::Mul (x, hn::Exp (d, hn::Mul (gainDb, hn::Set (d, nepersPerDecibel))));
    });
}

// The curve from the header: the sample is driven, passed through a ratio of polynomials in x²
// evaluated in Horner form, and divided by the drive again. Example at 0 dB drive with a sample of
// 1: numerator 135135 + 17325 + 378 + 1 = 152839, denominator 135135 + 62370 + 3150 + 28 = 200683,
// ratio ≈ 0.7616. For small x both constant terms dominate, so the output ≈ drive * v / drive = v.
void Saturate (float* HWY_RESTRICT samples, const float* HWY_RESTRICT driveDb, size_t n)
{
    transformInPlace (samples, driveDb, n, [] (auto d, auto v, auto db) {
        const auto drive = hn::Exp (d, hn::Mul (db, hn::Set (d, nepersPerDecibel)));
        const auto x = hn::Mul (drive, v);
        const auto x2 = hn::Mul (x, x);
        // Numerator: x (135135 + x² (17325 + x² (378 + x²))).
        const auto numerator =
            hn::Mul (x, hn::MulAdd (x2, hn::MulAdd (x2, hn::Add (hn::Set (d, 378.0f), x2), hn::Set (d, 17325.0f)), hn::Set (d, 135135.0f)));
        // Denominator: 135135 + x² (62370 + x² (3150 + 28 x²)).
        const auto denominator = hn::MulAdd (
            x2, hn::MulAdd (x2, hn::MulAdd (hn::Set (d, 28.0f), x2, hn::Set (d, 3150.0f)), hn::Set (d, 62370.0f)), hn::Set (d, 135135.0f));
        return hn::Div (hn::Div (numerator, denominator), drive);
    });
}

// Must produce exactly what Saturate gives for a constant driveDb. The same polynomial is written
// out again; only the exponential is hoisted out of the loop.
void SaturateWithDrive (float* HWY_RESTRICT samples, size_t n, float driveDb)
{
    // One drive for the whole block: its gain is computed once.
    const Tag d;
    const auto drive = hn::Exp (d, hn::Mul (hn::Set (d, driveDb), hn::Set (d, nepersPerDecibel)));
    // samples is passed as the second array too, only to fill transformInPlace's signature. The
    // lambda ignores that argument and uses the drive captured above.
    transformInPlace (samples, samples, n, [&] (auto dd, auto v, auto) {
        const auto x = hn::Mul (drive, v);
        const auto x2 = hn::Mul (x, x);
        const auto numerator = hn::Mul (
            x, hn::MulAdd (x2, hn::MulAdd (x2, hn::Add (hn::Set (dd, 378.0f), x2), hn::Set (dd, 17325.0f)), hn::Set (dd, 135135.0f)));
        const auto denominator = hn::MulAdd (
            x2, hn::MulAdd (x2, hn::MulAdd (hn::Set (dd, 28.0f), x2, hn::Set (dd, 3150.0f)), hn::Set (dd, 62370.0f)), hn::Set (dd, 135135.0f));
        return hn::Div (hn::Div (numerator, denominator), drive);
    });
}

// Sums term (v) over x[0..n). Whole vector pairs go to two accumulators, a leftover whole vector
// to s0, and a zero-padded tail to s1. Zeros add nothing for either term used here. Example: 4
// lanes, n = 11 gives one pair (0 to 7), no single vector, and a tail of 3. An empty input returns
// 0. The order of additions differs from a plain loop, so the last bits can differ.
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

// Largest of x[0..n). Both accumulators start at minus infinity, so n = 0 returns minus infinity.
float Maximum (const float* x, size_t n)
{
    const Tag d;
    const size_t lanes = hn::Lanes (d);
    auto m0 = hn::Set (d, -std::numeric_limits<float>::infinity());
    auto m1 = m0;
    size_t i = 0;
    for (; i + 2 * lanes <= n; i += 2 * lanes)
    {
        m0 = hn::Max (m0, hn::LoadU (d, x + i));
        m1 = hn::Max (m1, hn::LoadU (d, x + i + lanes));
    }
    // The vectors are reduced first; any leftover elements (fewer than two vectors) are folded in
    // one by one.
    float result = hn::GetLane (hn::MaxOfLanes (d, hn::Max (m0, m1)));
    for (; i < n; ++i)
        result = std::max (result, x[i]);
    return result;
}

float SumOfSquares (const float* x, size_t n)
{
    return accumulate (x, n, [] (auto v) { return hn::Mul (v, v); });
}

float Sum (const float* x, size_t n)
{
    return accumulate (x, n, [] (auto v) { return v; });
}

// Sample k is multiplied by startGain + k * (endGain - startGain) / n, so the ramp reaches endGain
// only at the sample after the block. Example: n = 4 from 0 to 1 gives 0, 0.25, 0.5, 0.75. The
// division by n is why the exported wrapper skips n = 0.
void ApplyGainRamp (float* samples, size_t n, float startGain, float endGain)
{
    const Tag d;
    const size_t lanes = hn::Lanes (d);
    const float increment = (endGain - startGain) / (float) n;
    const auto step = hn::Set (d, increment * (float) lanes);
    // The first vector's gains are start + lane * increment for lanes 0, 1, 2, and so on. Each
    // whole vector then adds lanes * increment, and the tail uses the gains reached so far,
    // continuing the same ramp.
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

// Finite samples are clamped to [-limit, limit] and any non-finite one becomes 0. Infinity goes to
// 0, not to the limit. Example with limit 1e6: 2e6 becomes 1e6, -3e6 becomes -1e6, NaN and
// infinity become 0. limit is taken as non-negative, since low is its negation.
void Sanitise (float* samples, size_t n, float limit)
{
    const Tag d;
    const size_t lanes = hn::Lanes (d);
    const auto high = hn::Set (d, limit);
    const auto low = hn::Neg (high);
    // The clamp may produce anything for NaN; the IsFinite mask discards it, so the order of the
    // two operations does not matter.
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

// True for n = 0. The vector part covers whole vectors only; the remaining elements are checked
// one by one with the same x * 0 test.
bool AllFinite (const float* samples, size_t n)
{
    const Tag d;
    const size_t lanes = hn::Lanes (d);
    // x * 0 is 0 for every finite x and NaN otherwise, so one sum tells for the whole block.
    auto zeros = hn::Zero (d);
    size_t i = 0;
    for (; i + lanes <= n; i += lanes)
        zeros = hn::Add (zeros, hn::Mul (hn::LoadU (d, samples + i), hn::Zero (d)));
    // Any NaN that reached the sum compares unequal to zero, so a single bad sample makes AllTrue
    // false.
    bool finite = hn::AllTrue (d, hn::Eq (zeros, hn::Zero (d)));
    for (; i < n; ++i)
        finite = finite && (samples[i] * 0.0f == 0.0f);
    return finite;
}

/** The symmetric half of a half-band filter for `count` output vectors side by side, each summed
    over the tap pairs in the same order as alone: independent sums keep the multiply-adds busy,
    where one sum waits on the previous multiply-add at every tap. */
template <size_t count>
HWY_INLINE void sumTapPairs (const float* HWY_RESTRICT now, const float* HWY_RESTRICT pairTaps, const int* HWY_RESTRICT older,
                             const int* HWY_RESTRICT newer, size_t numPairs, hn::Vec<Tag> (&sums)[count])
{
    // now - older[p] and now - newer[p] point back into the line, so the caller's history before
    // now must cover the largest offset. The two samples of a pair are added before one multiply
    // by their shared tap.
    const Tag d;
    const size_t lanes = hn::Lanes (d);
#pragma GCC unroll 4
    for (size_t k = 0; k < count; ++k)
        sums[k] = hn::Zero (d);
    // Pairs in the outer loop: each tap is broadcast once and used for every one of the count
    // vectors.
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
    // Full groups of four vectors first, then one vector at a time. For the last vector, valid = n
    // - i can be below lanes. Example: n = 37 with 8 lanes gives one group (0 to 31), then a
    // vector at 32 with valid = 5.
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

// Writes 2n outputs, interleaved. out[2i] is the symmetric tap-pair sum at input i, and out[2i +
// 1] is the input centreDelay samples earlier times centreTap. line holds `history` older samples
// before the n new ones, and now points at the first new one.
void HalfBandUp (const float* HWY_RESTRICT line, size_t history, size_t n, const float* HWY_RESTRICT pairTaps,
                 const int* HWY_RESTRICT older, const int* HWY_RESTRICT newer, size_t numPairs, int centreDelay,
                 float centreTap, float* HWY_RESTRICT out)
{
    const Tag d;
    const size_t lanes = hn::Lanes (d);
    const float* now = line + history;
    const auto centre = hn::Set (d, centreTap);
    forEachTapPairSum (now, n, pairTaps, older, newer, numPairs, [&] (size_t i, hn::Vec<Tag> even, size_t valid) {
        // Reads back centreDelay samples from now + i, so history must be at least centreDelay.
        const auto odd = hn::Mul (hn::LoadU (d, now + i - centreDelay), centre);
        if (valid == lanes)
        {
            hn::StoreInterleaved2 (even, odd, d, out + 2 * i);
        }
        else
        {
            // Two floats per valid input, so exactly 2n values land in out.
            HWY_ALIGN float pairs[2 * maxLanes];
            hn::StoreInterleaved2 (even, odd, d, pairs);
            std::copy (pairs, pairs + 2 * valid, out + 2 * i);
        }
    });
}

// Splits n interleaved pairs: in[2i] to even[i] and in[2i + 1] to odd[i]. Whole vectors use
// LoadInterleaved2, and the remainder goes element by element.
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

// n outputs from two separate lines: the tap-pair sums run over evenLine, and oddLine supplies
// only the centre tap, delayed by centreDelay. Each line has its own history of older samples
// before its newest n.
void HalfBandDown (const float* HWY_RESTRICT evenLine, size_t evenHistory, const float* HWY_RESTRICT oddLine,
                   size_t oddHistory, size_t n, const float* HWY_RESTRICT pairTaps, const int* HWY_RESTRICT older,
                   const int* HWY_RESTRICT newer, size_t numPairs, int centreDelay, float centreTap, float* HWY_RESTRICT out)
{
    const Tag d;
    const size_t lanes = hn::Lanes (d);
    const float* oddNow = oddLine + oddHistory;
    const auto centre = hn::Set (d, centreTap);
    forEachTapPairSum (evenLine + evenHistory, n, pairTaps, older, newer, numPairs, [&] (size_t i, hn::Vec<Tag> sum, size_t valid) {
        // The centre term is fused into the pair sum, so each output vector costs one extra
        // multiply-add.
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

// The inverse of Deinterleave: pairs[2i] = first[i] and pairs[2i + 1] = second[i]. This is the
// layout the pair recurrences below read, with channel k at 2i + k.
void Interleave (const float* HWY_RESTRICT first, const float* HWY_RESTRICT second, size_t n, float* HWY_RESTRICT pairs)
{
    const Tag d;
    const size_t lanes = hn::Lanes (d);
    size_t i = 0;
    for (; i + lanes <= n; i += lanes)
        hn::StoreInterleaved2 (hn::LoadU (d, first + i), hn::LoadU (d, second + i), d, pairs + 2 * i);
    for (; i < n; ++i)
    {
        pairs[2 * i] = first[i];
        pairs[2 * i + 1] = second[i];
    }
}

// FftForward and FftInverse index their plan's tables by this lane count, so a plan must be built
// for the count of the dispatched target.
size_t FloatLanes()
{
    return hn::Lanes (Tag());
}

// (re + i im) times (wr + i wi): re' = re wr - im wi, im' = re wi + im wr. re is saved in r first
// because the new im still needs the old re.
HWY_INLINE void complexMultiply (hn::Vec<Tag>& re, hn::Vec<Tag>& im, hn::Vec<Tag> wr, hn::Vec<Tag> wi)
{
    const auto r = hn::NegMulAdd (im, wi, hn::Mul (re, wr));
    im = hn::MulAdd (re, wi, hn::Mul (im, wr));
    re = r;
}

// Multiplies by the conjugate (wr - i wi): re' = re wr + im wi, im' = im wr - re wi. This undoes a
// complexMultiply by a unit-magnitude twiddle.
HWY_INLINE void conjugateMultiply (hn::Vec<Tag>& re, hn::Vec<Tag>& im, hn::Vec<Tag> wr, hn::Vec<Tag> wi)
{
    const auto r = hn::MulAdd (im, wi, hn::Mul (re, wr));
    im = hn::NegMulAdd (re, wi, hn::Mul (im, wr));
    re = r;
}

// Data is rows by lanes, with element (row, lane) at row * lanes + lane, and the real and
// imaginary parts in separate arrays. The row stages come first, then per row a twiddle and the
// lane stages. No reordering pass follows: FftInverse consumes the output in exactly this order.
// Spectra that share the order can still be multiplied pointwise.
void FftForward (float* HWY_RESTRICT re, float* HWY_RESTRICT im, const FftPlan& plan)
{
    const Tag d;
    const size_t lanes = hn::Lanes (d);
    const size_t rows = plan.rows;

    // Radix 2 across the rows, decimating in frequency: each element is a whole row.
    for (size_t half = rows / 2, offset = 0; half >= 1; offset += half, half /= 2)
        for (size_t block = 0; block < rows; block += 2 * half)
            for (size_t j = 0; j < half; ++j)
            {
                float* aRe = re + (block + j) * lanes;
                float* aIm = im + (block + j) * lanes;
                float* cRe = aRe + half * lanes;
                float* cIm = aIm + half * lanes;
                const auto ar = hn::LoadU (d, aRe), ai = hn::LoadU (d, aIm), cr = hn::LoadU (d, cRe), ci = hn::LoadU (d, cIm);
                hn::StoreU (hn::Add (ar, cr), d, aRe);
                hn::StoreU (hn::Add (ai, ci), d, aIm);
                auto dr = hn::Sub (ar, cr), di = hn::Sub (ai, ci);
                complexMultiply (dr, di, hn::Set (d, plan.rowTwiddles[2 * (offset + j)]), hn::Set (d, plan.rowTwiddles[2 * (offset + j) + 1]));
                hn::StoreU (dr, d, cRe);
                hn::StoreU (di, d, cIm);
            }

    // Example: 8 lanes give 3 lane stages, and a single-lane target gives none.
    const size_t laneStages = (size_t) hwy::FloorLog2 (lanes);
    for (size_t row = 0; row < rows; ++row)
    {
        auto vr = hn::LoadU (d, re + row * lanes), vi = hn::LoadU (d, im + row * lanes);
        // stepTwiddles holds, per row, lanes real parts followed by lanes imaginary parts.
        complexMultiply (vr, vi, hn::LoadU (d, plan.stepTwiddles + 2 * row * lanes), hn::LoadU (d, plan.stepTwiddles + (2 * row + 1) * lanes));

        // Radix 2 across the lanes: each lane meets its partner through a permutation, and one
        // sign table turns the sum of the upper lanes into a difference.
        for (size_t stage = 0; stage < laneStages; ++stage)
        {
            // Per stage, the table holds 3 * lanes floats: the signs, then the twiddles' real
            // parts, then their imaginary parts. lanePartners holds lanes indices per stage.
            const float* table = plan.laneTables + 3 * stage * lanes;
            const auto partners = hn::SetTableIndices (d, plan.lanePartners + stage * lanes);
            const auto sign = hn::LoadU (d, table);
            // With sign +1 a lane gets itself plus its partner. With sign -1 it gets the partner
            // minus itself, which is the lower lane minus the upper one.
            auto sr = hn::MulAdd (sign, vr, hn::TableLookupLanes (vr, partners));
            auto si = hn::MulAdd (sign, vi, hn::TableLookupLanes (vi, partners));
            complexMultiply (sr, si, hn::LoadU (d, table + lanes), hn::LoadU (d, table + 2 * lanes));
            vr = sr;
            vi = si;
        }
        hn::StoreU (vr, d, re + row * lanes);
        hn::StoreU (vi, d, im + row * lanes);
    }
}

// The result comes back multiplied by two for every stage. For rows and lanes that are powers of
// two, that is rows * lanes; nothing here divides it out.
void FftInverse (float* HWY_RESTRICT re, float* HWY_RESTRICT im, const FftPlan& plan)
{
    // Every step of the forward transform undone in reverse order (each leaves a factor of two).
    const Tag d;
    const size_t lanes = hn::Lanes (d);
    const size_t rows = plan.rows;
    const size_t laneStages = (size_t) hwy::FloorLog2 (lanes);
    for (size_t row = 0; row < rows; ++row)
    {
        auto vr = hn::LoadU (d, re + row * lanes), vi = hn::LoadU (d, im + row * lanes);
        // Lane stages run last to first. Each conjugate twiddle is removed before its butterfly,
        // which reverses the forward order of butterfly then twiddle.
        for (size_t stage = laneStages; stage-- > 0;)
        {
            const float* table = plan.laneTables + 3 * stage * lanes;
            const auto partners = hn::SetTableIndices (d, plan.lanePartners + stage * lanes);
            conjugateMultiply (vr, vi, hn::LoadU (d, table + lanes), hn::LoadU (d, table + 2 * lanes));
            const auto sign = hn::LoadU (d, table);
            const auto sr = hn::MulAdd (sign, vr, hn::TableLookupLanes (vr, partners));
            const auto si = hn::MulAdd (sign, vi, hn::TableLookupLanes (vi, partners));
            vr = sr;
            vi = si;
        }
        // The per-row step twiddle is removed last, as it was applied first.
        conjugateMultiply (vr, vi, hn::LoadU (d, plan.stepTwiddles + 2 * row * lanes), hn::LoadU (d, plan.stepTwiddles + (2 * row + 1) * lanes));
        hn::StoreU (vr, d, re + row * lanes);
        hn::StoreU (vi, d, im + row * lanes);
    }

    for (size_t half = 1; half <= rows / 2; half *= 2)
    {
        // The same offsets as the forward pass, visited in reverse. half = 1 uses rows - 2, and
        // half = rows / 2 uses 0.
        const size_t offset = rows - 2 * half;
        for (size_t block = 0; block < rows; block += 2 * half)
            for (size_t j = 0; j < half; ++j)
            {
                float* aRe = re + (block + j) * lanes;
                float* aIm = im + (block + j) * lanes;
                float* cRe = aRe + half * lanes;
                float* cIm = aIm + half * lanes;
                const auto ar = hn::LoadU (d, aRe), ai = hn::LoadU (d, aIm);
                auto tr = hn::LoadU (d, cRe), ti = hn::LoadU (d, cIm);
                // Here the twiddle is undone on the upper element before the butterfly, mirroring
                // the forward pass, which applies it after.
                conjugateMultiply (tr, ti, hn::Set (d, plan.rowTwiddles[2 * (offset + j)]), hn::Set (d, plan.rowTwiddles[2 * (offset + j) + 1]));
                hn::StoreU (hn::Add (ar, tr), d, aRe);
                hn::StoreU (hn::Add (ai, ti), d, aIm);
                hn::StoreU (hn::Sub (ar, tr), d, cRe);
                hn::StoreU (hn::Sub (ai, ti), d, cIm);
            }
    }
}

// out = base + a * b, complex, element by element. base and out are not restrict: out may be base,
// accumulating a product in place, since each element is read before it is written.
void MultiplyAddSpectra (const float* HWY_RESTRICT aRe, const float* HWY_RESTRICT aIm, const float* HWY_RESTRICT bRe,
                         const float* HWY_RESTRICT bIm, const float* baseRe, const float* baseIm, float* outRe, float* outIm, size_t n)
{
    const Tag d;
    const size_t lanes = hn::Lanes (d);
    size_t i = 0;
    for (; i + lanes <= n; i += lanes)
    {
        const auto ar = hn::LoadU (d, aRe + i), ai = hn::LoadU (d, aIm + i), br = hn::LoadU (d, bRe + i), bi = hn::LoadU (d, bIm + i);
        const auto r = hn::NegMulAdd (ai, bi, hn::MulAdd (ar, br, hn::LoadU (d, baseRe + i)));
        const auto m = hn::MulAdd (ai, br, hn::MulAdd (ar, bi, hn::LoadU (d, baseIm + i)));
        hn::StoreU (r, d, outRe + i);
        hn::StoreU (m, d, outIm + i);
    }
    for (; i < n; ++i)
    {
        const float r = baseRe[i] + aRe[i] * bRe[i] - aIm[i] * bIm[i];
        const float m = baseIm[i] + aRe[i] * bIm[i] + aIm[i] * bRe[i];
        outRe[i] = r;
        outIm[i] = m;
    }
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
    // Lanes is 2 on targets with two double lanes, and the loop runs once with first = 0. On a
    // one-lane target it runs twice, with first = 0 and then first = 1.
    const size_t lanes = hn::Lanes (PairTag());
    for (size_t first = 0; first < 2; first += lanes)
        run (first, lanes);
}

// Reads one float per lane from adjacent channels, 2i + lane onward, and widens it to double.
HWY_INLINE hn::Vec<PairTag> loadFloats (const float* values)
{
    return hn::PromoteTo (PairTag(), hn::LoadU (FloatPairTag(), values));
}

HWY_INLINE void storeFloats (hn::Vec<PairTag> v, float* out)
{
    // Narrows back to float and writes one value per lane at the same interleaved positions.
    hn::StoreU (hn::DemoteTo (FloatPairTag(), v), FloatPairTag(), out);
}

/** The cascade with its length known at compile time: every section's memory stays in registers
    from one sample to the next, where a run-time length keeps it in memory and puts a store and
    a load on each section's recurrence. */
template <size_t numSections>
HWY_INLINE void biquadCascadeOf (float* HWY_RESTRICT pairs, size_t n, const float* HWY_RESTRICT coefficients,
                                 float* HWY_RESTRICT memory)
{
    // Transposed direct form II in float. Each section has five coefficients (b0, b1, b2, a1, a2)
    // with a0 taken as 1. Its memory is four floats: s0 of both channels, then s1 of both. lane
    // selects the channel when a group holds one.
    forEachLaneGroup ([&] (size_t lane, size_t) {
        const FloatPairTag d;
        hn::Vec<FloatPairTag> b0[numSections], b1[numSections], b2[numSections], a1[numSections], a2[numSections];
        hn::Vec<FloatPairTag> s0[numSections], s1[numSections];
#pragma GCC unroll 8
        for (size_t k = 0; k < numSections; ++k)
        {
            const float* c = coefficients + 5 * k;
            b0[k] = hn::Set (d, c[0]);
            b1[k] = hn::Set (d, c[1]);
            b2[k] = hn::Set (d, c[2]);
            a1[k] = hn::Set (d, c[3]);
            a2[k] = hn::Set (d, c[4]);
            s0[k] = hn::LoadU (d, memory + 4 * k + lane);
            s1[k] = hn::LoadU (d, memory + 4 * k + 2 + lane);
        }

        // Sections in series within one sample: each section's output y becomes the next section's
        // input x.
        for (size_t i = 0; i < n; ++i)
        {
            auto x = hn::LoadU (d, pairs + 2 * i + lane);
            // The terms that do not wait for y are summed first, so that from one sample to the
            // next each section's memory is only two fused multiply-adds deep.
#pragma GCC unroll 8
            for (size_t k = 0; k < numSections; ++k)
            {
                const auto y = hn::MulAdd (x, b0[k], s0[k]);
                s0[k] = hn::NegMulAdd (y, a1[k], hn::MulAdd (x, b1[k], s1[k]));
                s1[k] = hn::NegMulAdd (y, a2[k], hn::Mul (x, b2[k]));
                x = y;
            }
            hn::StoreU (x, d, pairs + 2 * i + lane);
        }

#pragma GCC unroll 8
        // The memory is written back so that the next call continues the recurrence where this one
        // stopped.
        for (size_t k = 0; k < numSections; ++k)
        {
            hn::StoreU (s0[k], d, memory + 4 * k + lane);
            hn::StoreU (s1[k], d, memory + 4 * k + 2 + lane);
        }
    });
}

// Example: 11 sections run as 8 and then 3, with coefficients advanced by 40 floats and memory by
// 32 between them. numSections = 0 does nothing.
void BiquadCascade (float* HWY_RESTRICT pairs, size_t n, const float* HWY_RESTRICT coefficients, size_t numSections,
                    float* HWY_RESTRICT memory)
{
    // The lengths the chain uses (loudness weighting, equaliser) and every other up to eight, each
    // in one piece or in pieces of at most eight sections.
    while (numSections > 0)
    {
        const size_t sections = std::min<size_t> (numSections, 8);
        switch (sections)
        {
            case 1: biquadCascadeOf<1> (pairs, n, coefficients, memory); break;
            case 2: biquadCascadeOf<2> (pairs, n, coefficients, memory); break;
            case 3: biquadCascadeOf<3> (pairs, n, coefficients, memory); break;
            case 4: biquadCascadeOf<4> (pairs, n, coefficients, memory); break;
            case 5: biquadCascadeOf<5> (pairs, n, coefficients, memory); break;
            case 6: biquadCascadeOf<6> (pairs, n, coefficients, memory); break;
            case 7: biquadCascadeOf<7> (pairs, n, coefficients, memory); break;
            default: biquadCascadeOf<8> (pairs, n, coefficients, memory); break;
        }
        numSections -= sections;
        coefficients += 5 * sections;
        memory += 4 * sections;
    }
}

// Per channel, y[i] = x[i] - coefficient * y[i - 1], in place, with the last y kept in memory (two
// floats, one per channel). Example with coefficient -0.9 and a unit step from rest: 1, 1.9, 2.71.
void RecursePairs (float* HWY_RESTRICT pairs, size_t n, float coefficient, float* HWY_RESTRICT memory)
{
    forEachLaneGroup ([&] (size_t lane, size_t) {
        const FloatPairTag d;
        const auto c = hn::Set (d, coefficient);
        auto y = hn::LoadU (d, memory + lane);
        for (size_t i = 0; i < n; ++i)
        {
            y = hn::NegMulAdd (c, y, hn::LoadU (d, pairs + 2 * i + lane));
            hn::StoreU (y, d, pairs + 2 * i + lane);
        }
        hn::StoreU (y, d, memory + lane);
    });
}

// Per channel, the peak jumps to the level when the level reaches it; otherwise it falls by
// peakReleaseDb per sample, never below -200 dB. Example with release 0.01: peak -10 and level -30
// give -10.01, while level -5 gives -5. The peak goes out in double, interleaved, and as peak +
// 200 in float into the separate per-channel arrays lifted[0] and lifted[1].
void FollowPeaks (const float* HWY_RESTRICT levelPairs, size_t n, const CompressorSettings& settings, CompressorState& state,
                  double* HWY_RESTRICT peakPairs, float* const lifted[2])
{
    forEachLaneGroup ([&] (size_t lane, size_t lanes) {
        const PairTag d;
        const auto release = hn::Set (d, settings.peakReleaseDb);
        const auto silence = hn::Set (d, -200.0);
        auto peak = hn::LoadU (d, state.peakDb + lane);
        HWY_ALIGN double liftedValues[2];
        for (size_t i = 0; i < n; ++i)
        {
            const auto x = loadFloats (levelPairs + 2 * i + lane);
            peak = hn::Max (hn::IfThenElse (hn::Ge (x, peak), x, hn::Sub (peak, release)), silence);
            hn::StoreU (peak, d, peakPairs + 2 * i + lane);
            // The lifted value is never negative. In ComputeCompressorGains, 0 maps back to -200
            // dB, so zero-filled samples read as silence.
            hn::Store (hn::Sub (peak, silence), d, liftedValues);
            // lifted[lane + k] picks the channel: both channels in a two-lane group, or just the
            // current one on a single-lane target.
            for (size_t k = 0; k < lanes; ++k)
                lifted[lane + k][i] = (float) liftedValues[k];
        }
        hn::StoreU (peak, d, state.peakDb + lane);
    });
}

// Gain reduction for a level `over` dB past the floor: 0 below -halfWidth, slope * over above
// +halfWidth, and slope * (over + halfWidth)² / (2 width) in between. Example with width 6,
// halfWidth 3, slope 0.5: over = 0 gives 0.375, and over = 3 gives 0.5 * 36 / 12 = 1.5, which
// equals the linear 0.5 * 3.
template <class V>
HWY_INLINE V kneeReductionDb (V over, V slope, V halfWidth, V inverseTwiceWidth)
{
    const PairTag d;
    const auto intoKnee = hn::Add (over, halfWidth);
    // A multiplication by the inverse instead of a division: three of these per sample would
    // otherwise wait on the divider (the results differ in the last bit of a double).
    const auto quadratic = hn::Mul (hn::Mul (hn::Mul (slope, intoKnee), intoKnee), inverseTwiceWidth);
    const auto linear = hn::Mul (slope, over);
    return hn::IfThenElse (hn::Lt (over, hn::Neg (halfWidth)), hn::Zero (d), hn::IfThenElse (hn::Le (over, halfWidth), quadratic, linear));
}

// Per sample and channel, five steps. A floor follows the peak minus the threshold; it rises at
// once and decays, five times faster above fastDecayAbove, but not below floorLimit. A smoothed
// floor follows it. An expander moves toward expanderRange while the level is low. Three knee
// stages, with feedback, act on how far the delayed peak lies above the smoothed floor. Their sum
// is smoothed with attack or release, and the gain written is -(reduction + expander).
void ComputeCompressorGains (const float* HWY_RESTRICT levelPairs, const double* HWY_RESTRICT peakPairs,
                             const float* HWY_RESTRICT delayedLiftedPairs, size_t n, const CompressorSettings& settings,
                             CompressorState& state, float* HWY_RESTRICT gainPairsDb)
{
    forEachLaneGroup ([&] (size_t lane, size_t) {
        const PairTag d;
        const auto threshold = hn::Set (d, settings.thresholdDb);
        // fastDecayAboveDb and floorLimitDb are per-channel arrays, loaded by lane; every other
        // setting is shared by both channels.
        const auto fastDecayAbove = hn::LoadU (d, settings.fastDecayAboveDb + lane);
        const auto floorLimit = hn::LoadU (d, settings.floorLimitDb + lane);
        const auto slowDecay = hn::Set (d, settings.floorDecayDb);
        const auto fastDecay = hn::Set (d, 5.0 * settings.floorDecayDb);
        const auto floorSmoothing = hn::Set (d, settings.floorSmoothing);
        const auto expanderDistance = hn::Set (d, settings.expanderDistanceDb);
        const auto expanderRange = hn::Set (d, settings.expanderRangeDb);
        const auto attack = hn::Set (d, settings.attackCoefficient);
        const auto expanderRelease = hn::Set (d, settings.expanderRelease);
        const auto release = hn::Set (d, settings.releaseCoefficient);
        const auto feedback = hn::Set (d, settings.stageFeedback);
        const auto offset2 = hn::Set (d, settings.stageOffset2Db);
        const auto offset3 = hn::Set (d, settings.stageOffset3Db);
        const auto slope = hn::Set (d, settings.slope);
        const auto halfWidth = hn::Set (d, settings.kneeHalfWidthDb);
        // Computed once per call, so kneeReductionDb multiplies instead of dividing.
        const auto inverseTwiceWidth = hn::Set (d, 1.0 / (2.0 * settings.kneeWidthDb));
        const auto maxReduction = hn::Set (d, settings.maxReductionDb);
        const auto excessRate = hn::Set (d, settings.excessRate);
        const auto excessToFloor = hn::Set (d, settings.excessToFloor);
        const auto silence = hn::Set (d, -200.0);
        const auto zero = hn::Zero (d);

        auto floor = hn::LoadU (d, state.floorDb + lane);
        auto smoothedFloor = hn::LoadU (d, state.smoothedFloorDb + lane);
        auto expander = hn::LoadU (d, state.expanderDb + lane);
        auto reduction = hn::LoadU (d, state.reductionDb + lane);
        auto raw = hn::LoadU (d, state.rawReductionDb + lane);
        auto excess = hn::LoadU (d, state.excessDb + lane);

        for (size_t i = 0; i < n; ++i)
        {
            const size_t at = 2 * i + lane;
            const auto x = loadFloats (levelPairs + at);
            const auto peak = hn::LoadU (d, peakPairs + at);

            // The floor follows the peaks at the threshold's distance and falls slowly when they drop.
            const auto target = hn::Sub (peak, threshold);
            const auto decay = hn::IfThenElse (hn::Gt (floor, fastDecayAbove), fastDecay, slowDecay);
            floor = hn::IfThenElse (hn::Ge (target, floor), target, hn::Max (hn::Sub (floor, decay), floorLimit));
            smoothedFloor = hn::MulAdd (hn::Sub (floor, smoothedFloor), floorSmoothing, smoothedFloor);

            // The floor settles at peak - threshold, so smoothedFloor + threshold tracks the
            // followed peak. The expander engages when the level falls more than expanderDistance
            // below it; otherwise it decays by the factor (1 - expanderRelease) per sample.
            const auto expanding = hn::Gt (hn::Sub (hn::Add (smoothedFloor, threshold), expanderDistance), x);
            expander = hn::IfThenElse (expanding, hn::MulAdd (hn::Sub (expanderRange, expander), attack, expander),
                                       hn::NegMulAdd (expander, expanderRelease, expander));

            // Adds -200 back to the delayed lifted peak, restoring it to dB.
            const auto delayedPeak = hn::Add (loadFloats (delayedLiftedPairs + at), silence);
            const auto over = hn::Sub (delayedPeak, smoothedFloor);
            const auto reduction1 = kneeReductionDb (over, slope, halfWidth, inverseTwiceWidth);
            // Stage 2 sees over minus feedback times stage 1's reduction, minus offset2. Stage 3
            // subtracts feedback times the sum of the first two, and offset3.
            const auto reduction2 =
                kneeReductionDb (hn::Sub (hn::Sub (over, hn::Mul (feedback, reduction1)), offset2), slope, halfWidth, inverseTwiceWidth);
            const auto reduction3 = kneeReductionDb (
                hn::Sub (hn::Sub (over, hn::Mul (feedback, hn::Add (reduction1, reduction2))), offset3), slope, halfWidth, inverseTwiceWidth);
            raw = hn::Add (hn::Add (reduction1, reduction2), reduction3);

            // A rising target uses the attack coefficient; an equal or falling one uses the
            // release coefficient.
            const auto coefficient = hn::IfThenElse (hn::Le (raw, reduction), release, attack);
            reduction = hn::MulAdd (hn::Sub (raw, reduction), coefficient, reduction);

            // Reduction beyond the maximum is bled into the floor, which lowers `over` instead. This
            // is rare, so it is a branch: as a select, the whole gain computer would lie on the
            // floor's sample-to-sample dependency chain.
            const auto exceeding = hn::Gt (reduction, maxReduction);
            if (! hn::AllFalse (d, exceeding))
            {
                // Example: maxReduction 20, reduction 23, excessRate 0.5 give newExcess 1.5 and
                // reduction 21.5. The smoothed floor rises by 1.5 * excessToFloor. Lanes that are
                // not exceeding keep their values through the selects.
                const auto newExcess = hn::Mul (hn::Sub (reduction, maxReduction), excessRate);
                excess = hn::IfThenElse (exceeding, newExcess, excess);
                smoothedFloor = hn::IfThenElse (exceeding, hn::Add (smoothedFloor, hn::Mul (newExcess, excessToFloor)), smoothedFloor);
                reduction = hn::IfThenElse (exceeding, hn::Max (hn::Sub (reduction, newExcess), zero), reduction);
            }

            // Written as a float gain in dB, negative or zero for non-negative reduction and
            // expander.
            storeFloats (hn::Neg (hn::Add (reduction, expander)), gainPairsDb + at);
        }

        // All six values are carried to the next call, so consecutive blocks form one
        // uninterrupted recurrence.
        hn::StoreU (floor, d, state.floorDb + lane);
        hn::StoreU (smoothedFloor, d, state.smoothedFloorDb + lane);
        hn::StoreU (expander, d, state.expanderDb + lane);
        hn::StoreU (reduction, d, state.reductionDb + lane);
        hn::StoreU (raw, d, state.rawReductionDb + lane);
        hn::StoreU (excess, d, state.excessDb + lane);
    });
}

// Steps one envelope, hold and smoothing per channel for each sample and writes driveCeilingDb -
// smooth per sample. Returns true only when every lane group took the steady shortcut below. With
// n = 0 the shortcut is skipped, so the result is false and the state is unchanged.
bool FollowSaturatorLevel (const float* HWY_RESTRICT levelPairs, size_t n, const SaturatorSettings& settings,
                           SaturatorState& state, float* HWY_RESTRICT drivePairsDb)
{
    bool steady = true;
    // A channel whose hold may not release gets a release of 0, so its hold only rises or is
    // lifted to holdFloorDb.
    const double releases[2] = { settings.holdReleases[0] ? settings.holdReleaseDb : 0.0,
                                 settings.holdReleases[1] ? settings.holdReleaseDb : 0.0 };
    forEachLaneGroup ([&] (size_t lane, size_t) {
        const PairTag d;
        const auto attack = hn::Set (d, settings.attackCoefficient);
        const auto keep = hn::Set (d, 1.0 - settings.attackCoefficient);
        const auto silence = hn::Set (d, -200.0);
        const auto holdRelease = hn::LoadU (d, releases + lane);
        const auto holdFloor = hn::Set (d, settings.holdFloorDb);
        const auto smoothing = hn::Set (d, settings.smoothingCoefficient);
        const auto ceiling = hn::Set (d, settings.driveCeilingDb);

        auto envelope = hn::LoadU (d, state.envelopeDb + lane);
        auto hold = hn::LoadU (d, state.holdDb + lane);
        auto smooth = hn::LoadU (d, state.smoothDb + lane);

        // Within one sample the order matters: the envelope first, then the hold from the new
        // envelope, then the smoothing from the new hold.
        auto step = [&] (auto level) {
            // The envelope only rises; the hold below does the falling.
            envelope = hn::IfThenElse (hn::Ge (level, envelope), hn::Add (hn::Mul (envelope, keep), hn::Mul (level, attack)), envelope);
            envelope = hn::Max (envelope, silence);

            const auto reached = hn::Ge (envelope, hold);
            // When the hold jumps up to the envelope, smooth rises by the same step, so the gap
            // between them is preserved rather than the jump being smoothed.
            smooth = hn::IfThenElse (reached, hn::Add (smooth, hn::Sub (envelope, hold)), smooth);
            // Otherwise the hold falls by its release each sample, but not below holdFloorDb.
            hold = hn::Max (hn::IfThenElse (reached, envelope, hn::Sub (hold, holdRelease)), holdFloor);

            // Below the hold, smooth closes the fraction `smoothing` of the gap; at or above it,
            // smooth snaps down to the hold. Example: hold -10, smooth -12, smoothing 0.1 gives
            // -11.8.
            smooth = hn::IfThenElse (hn::Gt (hold, smooth), hn::Add (smooth, hn::Mul (hn::Sub (hold, smooth), smoothing)), hold);
        };

        // Once the envelope has risen above every level of the block, each step depends on the
        // state alone. If one such step leaves the state exactly as it was (the hold settled and
        // the smoothing converged to its last representable value, the usual case after the
        // first seconds), every step of the block does, and the drive is the same throughout.
        const auto blockPeak = hn::PromoteTo (d, hn::LoadU (FloatPairTag(), settings.maximumLevelDb + lane));
        // The comparison is strict because a level equal to the envelope would take the rising
        // branch. With every level below the envelope, a step with any such level, including
        // -1e300, acts exactly like each real step.
        if (n > 0 && hn::AllTrue (d, hn::Lt (blockPeak, envelope)))
        {
            // Snapshot, so that a trial step that changed the state can be undone before the
            // per-sample run repeats it with the real levels.
            const auto before = std::array { envelope, hold, smooth };
            step (hn::Set (d, -1.0e300));
            // Exact equality per lane: a state holding NaN never compares equal, so it never takes
            // the shortcut.
            if (hn::AllTrue (d, hn::And (hn::Eq (envelope, before[0]), hn::And (hn::Eq (hold, before[1]), hn::Eq (smooth, before[2])))))
            {
                const auto drive = hn::Sub (ceiling, smooth);
                for (size_t i = 0; i < n; ++i)
                    storeFloats (drive, drivePairsDb + 2 * i + lane);
                hn::StoreU (envelope, d, state.envelopeDb + lane);
                hn::StoreU (hold, d, state.holdDb + lane);
                hn::StoreU (smooth, d, state.smoothDb + lane);
                // Leaves only this lane group. On a single-lane target the other channel is still
                // decided on its own, and steady stays true only if both groups return here.
                return;
            }
            envelope = before[0];
            hold = before[1];
            smooth = before[2];
        }

        steady = false;
        for (size_t i = 0; i < n; ++i)
        {
            step (loadFloats (levelPairs + 2 * i + lane));

            // Drive normalised so the held level sits at the ceiling.
            storeFloats (hn::Sub (ceiling, smooth), drivePairsDb + 2 * i + lane);
        }
        hn::StoreU (envelope, d, state.envelopeDb + lane);
        hn::StoreU (hold, d, state.holdDb + lane);
        hn::StoreU (smooth, d, state.smoothDb + lane);
    });
    return steady;
}

// The name of the target this copy was compiled for, which shows which one dispatch selected.
const char* TargetName()
{
    return hwy::TargetName (HWY_TARGET);
}
} // namespace dsp::simd::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace dsp::simd
{
// Each HWY_EXPORT builds a table of this function's per-target copies. The HWY_DYNAMIC_DISPATCH
// calls below pick the entry for the CPU's best supported target.
HWY_EXPORT (FirFilter);
HWY_EXPORT (LevelsDb);
HWY_EXPORT (ApplyGainsDb);
HWY_EXPORT (Saturate);
HWY_EXPORT (SaturateWithDrive);

void saturateWithDrive (float* samples, size_t n, float driveDb) noexcept
{
    HWY_DYNAMIC_DISPATCH (SaturateWithDrive) (samples, n, driveDb);
}
HWY_EXPORT (SumOfSquares);
HWY_EXPORT (Sum);
HWY_EXPORT (Maximum);
HWY_EXPORT (BiquadCascade);
HWY_EXPORT (RecursePairs);

// The exported wrappers are noexcept and forward their arguments unchanged to the selected
// target's kernel.
void recursePairs (float* pairs, size_t n, float coefficient, float* memory) noexcept
{
    HWY_DYNAMIC_DISPATCH (RecursePairs) (pairs, n, coefficient, memory);
}
HWY_EXPORT (FloatLanes);
HWY_EXPORT (FftForward);
HWY_EXPORT (FftInverse);
HWY_EXPORT (MultiplyAddSpectra);

size_t floatLanes() noexcept
{
    return HWY_DYNAMIC_DISPATCH (FloatLanes)();
}

void fftForward (float* re, float* im, const FftPlan& plan) noexcept
{
    HWY_DYNAMIC_DISPATCH (FftForward) (re, im, plan);
}

void fftInverse (float* re, float* im, const FftPlan& plan) noexcept
{
    HWY_DYNAMIC_DISPATCH (FftInverse) (re, im, plan);
}

void multiplyAddSpectra (const float* aRe, const float* aIm, const float* bRe, const float* bIm, const float* baseRe,
                         const float* baseIm, float* outRe, float* outIm, size_t n) noexcept
{
    HWY_DYNAMIC_DISPATCH (MultiplyAddSpectra) (aRe, aIm, bRe, bIm, baseRe, baseIm, outRe, outIm, n);
}

void biquadCascade (float* pairs, size_t n, const float* coefficients, size_t numSections, float* memory) noexcept
{
    HWY_DYNAMIC_DISPATCH (BiquadCascade) (pairs, n, coefficients, numSections, memory);
}

float maximum (const float* x, size_t n) noexcept
{
    return HWY_DYNAMIC_DISPATCH (Maximum) (x, n);
}
HWY_EXPORT (ApplyGainRamp);
HWY_EXPORT (Sanitise);
HWY_EXPORT (AllFinite);
HWY_EXPORT (HalfBandUp);
HWY_EXPORT (Deinterleave);
HWY_EXPORT (HalfBandDown);
HWY_EXPORT (TargetName);
HWY_EXPORT (Interleave);
HWY_EXPORT (FollowPeaks);
HWY_EXPORT (ComputeCompressorGains);
HWY_EXPORT (FollowSaturatorLevel);

void interleave (const float* first, const float* second, size_t n, float* pairs) noexcept
{
    HWY_DYNAMIC_DISPATCH (Interleave) (first, second, n, pairs);
}

void followPeaks (const float* levelPairs, size_t n, const CompressorSettings& settings, CompressorState& state,
                  double* peakPairs, float* const lifted[2]) noexcept
{
    HWY_DYNAMIC_DISPATCH (FollowPeaks) (levelPairs, n, settings, state, peakPairs, lifted);
}

void computeCompressorGains (const float* levelPairs, const double* peakPairs, const float* delayedLiftedPairs, size_t n,
                             const CompressorSettings& settings, CompressorState& state, float* gainPairsDb) noexcept
{
    HWY_DYNAMIC_DISPATCH (ComputeCompressorGains) (levelPairs, peakPairs, delayedLiftedPairs, n, settings, state, gainPairsDb);
}

bool followSaturatorLevel (const float* levelPairs, size_t n, const SaturatorSettings& settings, SaturatorState& state,
                           float* drivePairsDb) noexcept
{
    return HWY_DYNAMIC_DISPATCH (FollowSaturatorLevel) (levelPairs, n, settings, state, drivePairsDb);
}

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

// The guard keeps ApplyGainRamp from dividing by a zero count.
void applyGainRamp (float* samples, size_t n, float startGain, float endGain) noexcept
{
    if (n > 0)
        HWY_DYNAMIC_DISPATCH (ApplyGainRamp) (samples, n, startGain, endGain);
}

void sanitise (float* samples, size_t n, float limit) noexcept
{
    HWY_DYNAMIC_DISPATCH (Sanitise) (samples, n, limit);
}

// True for an empty range, as the kernel does not test any sample then.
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
