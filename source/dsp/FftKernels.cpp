// Highway compiles this file once per instruction set (foreach_target.h includes it again for
// each), and HWY_DYNAMIC_DISPATCH picks the best one the CPU supports at run time.
#undef HWY_TARGET_INCLUDE
// foreach_target.h includes this file again by this path for each target, so it must name this
// same file as the build finds it.
#define HWY_TARGET_INCLUDE "dsp/FftKernels.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep

#include <hwy/highway.h>

#include "dsp/FftKernels.h"
#include "dsp/common/SimdLanes-inl.h"

#include <algorithm>

// Everything up to HWY_AFTER_NAMESPACE is compiled with the current pass's target attributes, into
// a namespace named after that target.
HWY_BEFORE_NAMESPACE();
namespace dsp::simd::HWY_NAMESPACE
{
// Multiplies (re + i·im) by (wr + i·wi) in place. The new real part waits in a temporary because
// the imaginary part still needs the old re.
HWY_INLINE void complexMultiply (hn::Vec<Tag>& re, hn::Vec<Tag>& im, hn::Vec<Tag> wr, hn::Vec<Tag> wi)
{
    const auto r = hn::NegMulAdd (im, wi, hn::Mul (re, wr));
    im = hn::MulAdd (re, wi, hn::Mul (im, wr));
    re = r;
}

// Multiplies (re + i·im) by the conjugate (wr − i·wi), the inverse transform's counterpart of
// complexMultiply, with the same temporary for the same reason.
HWY_INLINE void conjugateMultiply (hn::Vec<Tag>& re, hn::Vec<Tag>& im, hn::Vec<Tag> wr, hn::Vec<Tag> wi)
{
    const auto r = hn::MulAdd (im, wi, hn::Mul (re, wr));
    im = hn::NegMulAdd (re, wi, hn::Mul (im, wr));
    re = r;
}

// Works on rows × lanes samples, element row × lanes + lane. It reads this target's hn::Lanes, not
// plan.lanes, so the tables must have been built for this target's lane count. With 8 lanes and
// 128 rows it runs seven row stages and three lane stages, ten in all for a size of 1024.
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
                // Decimation-in-frequency butterfly on row a and row c = a + half: a becomes a +
                // c, and c becomes (a − c) times twiddle j of this stage. The stage offsets run 0,
                // rows/2, rows/2 + rows/4, and so on, so the row stages use rows − 1 twiddle pairs
                // in all; for 8 rows the offsets are 0, 4 and 6.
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

    // There is one lane stage per halving of the lane count; a single lane gives none, and only
    // the step twiddles remain.
    const size_t laneStages = (size_t) hwy::FloorLog2 (lanes);
    for (size_t row = 0; row < rows; ++row)
    {
        auto vr = hn::LoadU (d, re + row * lanes), vi = hn::LoadU (d, im + row * lanes);
        // The step twiddle gives each lane of this row its own factor, stored as `lanes` real
        // parts followed by `lanes` imaginary parts.
        complexMultiply (vr, vi, hn::LoadU (d, plan.stepTwiddles + 2 * row * lanes), hn::LoadU (d, plan.stepTwiddles + (2 * row + 1) * lanes));

        // Radix 2 across the lanes: each lane meets its partner through a permutation, and one
        // sign table turns the sum of the upper lanes into a difference.
        for (size_t stage = 0; stage < laneStages; ++stage)
        {
            // Each stage's table holds 3 × lanes floats: the signs, then the twiddle real parts,
            // then the imaginary parts.
            const float* table = plan.laneTables + 3 * stage * lanes;
            const auto partners = hn::SetTableIndices (d, plan.lanePartners + stage * lanes);
            const auto sign = hn::LoadU (d, table);
            // A lower lane with sign +1 gets own + partner, and an upper lane with sign −1 gets
            // partner − own, the butterfly's difference. Both come from the same multiply-add.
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

// Lane stages run from the last to the first, then the step twiddles are applied, then the row
// stages run from half 1 upward, each step using conjugate twiddles. A butterfly applied to its
// own sum and difference returns (a + c) + (a − c) = 2a, so log2(size) stages give the factor of
// size.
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
        for (size_t stage = laneStages; stage-- > 0;)
        {
            const float* table = plan.laneTables + 3 * stage * lanes;
            const auto partners = hn::SetTableIndices (d, plan.lanePartners + stage * lanes);
            // The twiddle is undone before the butterfly, the reverse of the forward order.
            conjugateMultiply (vr, vi, hn::LoadU (d, table + lanes), hn::LoadU (d, table + 2 * lanes));
            const auto sign = hn::LoadU (d, table);
            // This is the same sign-and-partner butterfly as the forward one; fed the forward sum
            // and difference, it returns twice the original pair.
            const auto sr = hn::MulAdd (sign, vr, hn::TableLookupLanes (vr, partners));
            const auto si = hn::MulAdd (sign, vi, hn::TableLookupLanes (vi, partners));
            vr = sr;
            vi = si;
        }
        conjugateMultiply (vr, vi, hn::LoadU (d, plan.stepTwiddles + 2 * row * lanes), hn::LoadU (d, plan.stepTwiddles + (2 * row + 1) * lanes));
        hn::StoreU (vr, d, re + row * lanes);
        hn::StoreU (vi, d, im + row * lanes);
    }

    // Half runs 1, 2, 4, …, and offset = rows − 2 × half finds the matching forward stage's
    // twiddles: for 8 rows, halves 1, 2 and 4 read offsets 6, 4 and 0.
    for (size_t half = 1; half <= rows / 2; half *= 2)
    {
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
                // Mirrors the forward butterfly: c is multiplied by the conjugate twiddle first,
                // then a + t and a − t are stored.
                conjugateMultiply (tr, ti, hn::Set (d, plan.rowTwiddles[2 * (offset + j)]), hn::Set (d, plan.rowTwiddles[2 * (offset + j) + 1]));
                hn::StoreU (hn::Add (ar, tr), d, aRe);
                hn::StoreU (hn::Add (ai, ti), d, aIm);
                hn::StoreU (hn::Sub (ar, tr), d, cRe);
                hn::StoreU (hn::Sub (ai, ti), d, cIm);
            }
    }
}

// Computes out = base + a × b per bin. Only a and b are restrict, because out may be base; each
// index is read before it is written, so in-place calls work. Full vectors run first, then a
// scalar loop takes the n mod lanes remaining bins; n = 0 runs neither loop.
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
    // The scalar tail: for n = 10 with 8 lanes, it handles bins 8 and 9.
    for (; i < n; ++i)
    {
        const float r = baseRe[i] + aRe[i] * bRe[i] - aIm[i] * bIm[i];
        const float m = baseIm[i] + aRe[i] * bIm[i] + aIm[i] * bRe[i];
        outRe[i] = r;
        outIm[i] = m;
    }
}
} // namespace dsp::simd::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace dsp::simd
{
// HWY_EXPORT builds a table holding FftForward for every compiled target; the dispatch below calls
// the entry chosen for the running CPU.
HWY_EXPORT (FftForward);

void fftForward (float* re, float* im, const FftPlan& plan) noexcept
{
    HWY_DYNAMIC_DISPATCH (FftForward) (re, im, plan);
}

HWY_EXPORT (FftInverse);

void fftInverse (float* re, float* im, const FftPlan& plan) noexcept
{
    HWY_DYNAMIC_DISPATCH (FftInverse) (re, im, plan);
}

HWY_EXPORT (MultiplyAddSpectra);

void multiplyAddSpectra (const float* aRe, const float* aIm, const float* bRe, const float* bIm, const float* baseRe,
                         const float* baseIm, float* outRe, float* outIm, size_t n) noexcept
{
    HWY_DYNAMIC_DISPATCH (MultiplyAddSpectra) (aRe, aIm, bRe, bIm, baseRe, baseIm, outRe, outIm, n);
}
} // namespace dsp::simd
#endif
