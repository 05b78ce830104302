// Highway compiles this file once per instruction set (foreach_target.h includes it again for
// each), and HWY_DYNAMIC_DISPATCH picks the best one the CPU supports at run time.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "dsp/common/BlockKernels.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep

#include <hwy/contrib/math/math-inl.h>
#include <hwy/highway.h>

#include "dsp/common/BlockKernels.h"
#include "dsp/common/SimdLanes-inl.h"

#include <algorithm>
#include <cstring>

HWY_BEFORE_NAMESPACE();
namespace dsp::simd::HWY_NAMESPACE
{
// Squares each vector and hands the summing to accumulate; Sum below uses the same helper with the
// values unchanged.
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
    // Divides by n, which is why the exported wrapper never calls this with n = 0.
    const float increment = (endGain - startGain) / (float) n;
    const auto step = hn::Set (d, increment * (float) lanes);
    // Lane j starts at startGain + j increment, and each full vector adds lanes increments. With
    // start 0, end 1, n 8 and four lanes this gives {0, 0.125, 0.25, 0.375}, then {0.5 .. 0.875}.
    // The last sample gets just under endGain.
    auto gains = hn::MulAdd (hn::Iota (d, 0.0f), hn::Set (d, increment), hn::Set (d, startGain));
    overBlock (
        n, lanes,
        [&] (size_t i) {
            hn::StoreU (hn::Mul (hn::LoadU (d, samples + i), gains), d, samples + i);
            gains = hn::Add (gains, step);
        },
        [&] (size_t i, size_t count) {
            // The tail goes through a zeroed aligned buffer so that a whole vector can be
            // multiplied without touching memory past n. It uses the gains as the last full vector
            // left them, and only count samples are copied back.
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
    // The finiteness test is on the unclamped value, so +infinity becomes 0 and not limit, while a
    // finite 1e9 with limit 2 becomes 2.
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
    // A NaN in any lane fails the comparison with zero. With n below one vector, or n = 0, only
    // the scalar tail runs on top of the all-zero start, so an empty block is finite.
    bool finite = hn::AllTrue (d, hn::Eq (zeros, hn::Zero (d)));
    for (; i < n; ++i)
        finite = finite && (samples[i] * 0.0f == 0.0f);
    return finite;
}

void Deinterleave (const float* HWY_RESTRICT in, size_t n, float* HWY_RESTRICT even, float* HWY_RESTRICT odd)
{
    const Tag d;
    const size_t lanes = hn::Lanes (d);
    size_t i = 0;
    for (; i + lanes <= n; i += lanes)
    {
        hn::Vec<Tag> e, o;
        // Reads 2 lanes floats from in and splits them into the even and the odd samples. The
        // restrict qualifiers require in to be apart from both outputs.
        hn::LoadInterleaved2 (d, in + 2 * i, e, o);
        hn::StoreU (e, d, even + i);
        hn::StoreU (o, d, odd + i);
    }
    // The samples left after the last whole vector are split one by one.
    for (; i < n; ++i)
    {
        even[i] = in[2 * i];
        odd[i] = in[2 * i + 1];
    }
}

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

size_t FloatLanes()
{
    // The lane count of whichever target the dispatch picked, so it differs between CPUs.
    return hn::Lanes (Tag());
}

/** The cascade with its length known at compile time: every section's memory stays in registers
    from one sample to the next, where a run-time length keeps it in memory and puts a store and
    a load on each section's recurrence. */
template <size_t numSections>
HWY_INLINE void biquadCascadeOf (float* HWY_RESTRICT pairs, size_t n, const float* HWY_RESTRICT coefficients,
                                 float* HWY_RESTRICT memory)
{
    // Each section's memory is four floats per section, {s0 of both channels, s1 of both
    // channels}. So a lane's s0 sits at 4k + lane and its s1 at 4k + 2 + lane.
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

        for (size_t i = 0; i < n; ++i)
        {
            auto x = hn::LoadU (d, pairs + 2 * i + lane);
            // The terms that do not wait for y are summed first, so that from one sample to the
            // next each section's memory is only two fused multiply-adds deep.
#pragma GCC unroll 8
            for (size_t k = 0; k < numSections; ++k)
            {
                // Transposed direct form II: the output takes b0 x plus the first state, and both
                // states are rebuilt from x and this y.
                const auto y = hn::MulAdd (x, b0[k], s0[k]);
                s0[k] = hn::NegMulAdd (y, a1[k], hn::MulAdd (x, b1[k], s1[k]));
                s1[k] = hn::NegMulAdd (y, a2[k], hn::Mul (x, b2[k]));
                // Each section's output is the next one's input, so after the loop x holds the
                // whole cascade's output, which is written back in place.
                x = y;
            }
            hn::StoreU (x, d, pairs + 2 * i + lane);
        }

#pragma GCC unroll 8
        // Writing the states back lets the next block continue the recursion without a break.
        for (size_t k = 0; k < numSections; ++k)
        {
            hn::StoreU (s0[k], d, memory + 4 * k + lane);
            hn::StoreU (s1[k], d, memory + 4 * k + 2 + lane);
        }
    });
}

void BiquadCascade (float* HWY_RESTRICT pairs, size_t n, const float* HWY_RESTRICT coefficients, size_t numSections,
                    float* HWY_RESTRICT memory)
{
    // The lengths the chain uses (loudness weighting, equaliser) and every other up to eight, each
    // in one piece or in pieces of at most eight sections.
    while (numSections > 0)
    {
        // Longer cascades run as chunks of at most eight, each over the whole block before the
        // next. For 11 sections that is 8 then 3, the second starting 40 coefficients and 32
        // memory floats on. This equals running all 11 per sample, because each section sees only
        // its own input sequence. With zero sections the block is left untouched.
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

const char* TargetName()
{
    // The target this copy of the file was compiled for, so through the dispatch it names the one
    // chosen at run time.
    return hwy::TargetName (HWY_TARGET);
}
void LevelsDb (const float* in, float* out, size_t n)
{
    const Tag d;
    const size_t lanes = hn::Lanes (d);
    // The floor keeps silence away from the logarithm of zero: it bottoms out at a finite level
    // instead of -infinity. The natural logarithm times the scale gives the header's 20 log10.
    const auto smallest = hn::Set (d, 1.0e-21f);
    const auto scale = hn::Set (d, decibelsPerNeper);
    auto level = [&] (auto x) { return hn::Mul (scale, hn::Log (d, hn::Max (hn::Abs (x), smallest))); };
    overBlock (
        n, lanes, [&] (size_t i) { hn::StoreU (level (hn::LoadU (d, in + i)), d, out + i); },
        [&] (size_t i, size_t count) {
            HWY_ALIGN float x[maxLanes];
            // Unused tail lanes hold 1, whose level is 0 dB, so they compute a finite value that
            // is then dropped. in and out may be the same because each sample is read before its
            // result is written.
            std::fill (x, x + maxLanes, 1.0f);
            std::copy (in + i, in + i + count, x);
            hn::Store (level (hn::Load (d, x)), d, x);
            std::copy (x, x + count, out + i);
        });
}

void ApplyGainsDb (float* HWY_RESTRICT samples, const float* HWY_RESTRICT gainsDb, size_t n)
{
    transformInPlace (samples, gainsDb, n, [] (auto d, auto x, auto gainDb) {
        // The exponential of the gain times the nepers scale is the header's 10^(gainDb / 20). The
        // restrict qualifiers require samples and gains to be separate arrays.
        return hn::Mul (x, hn::Exp (d, hn::Mul (gainDb, hn::Set (d, nepersPerDecibel))));
    });
}

float Maximum (const float* x, size_t n)
{
    const Tag d;
    const size_t lanes = hn::Lanes (d);
    // Two independent maxima halve the dependency chain between loads. Starting at -infinity makes
    // n = 0 return -infinity. With four lanes and n = 13, the vectors cover samples 0 to 7 and
    // samples 8 to 12 are compared one by one.
    auto m0 = hn::Set (d, -std::numeric_limits<float>::infinity());
    auto m1 = m0;
    size_t i = 0;
    for (; i + 2 * lanes <= n; i += 2 * lanes)
    {
        m0 = hn::Max (m0, hn::LoadU (d, x + i));
        m1 = hn::Max (m1, hn::LoadU (d, x + i + lanes));
    }
    float result = hn::GetLane (hn::MaxOfLanes (d, hn::Max (m0, m1)));
    for (; i < n; ++i)
        result = std::max (result, x[i]);
    return result;
}

} // namespace dsp::simd::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace dsp::simd
{
HWY_EXPORT (SumOfSquares);

float sumOfSquares (const float* x, size_t n) noexcept
{
    return HWY_DYNAMIC_DISPATCH (SumOfSquares) (x, n);
}

HWY_EXPORT (Sum);

float sum (const float* x, size_t n) noexcept
{
    return HWY_DYNAMIC_DISPATCH (Sum) (x, n);
}

HWY_EXPORT (ApplyGainRamp);

void applyGainRamp (float* samples, size_t n, float startGain, float endGain) noexcept
{
    // The kernel divides by n to get the ramp's step, so an empty block returns before it.
    if (n > 0)
        HWY_DYNAMIC_DISPATCH (ApplyGainRamp) (samples, n, startGain, endGain);
}

HWY_EXPORT (Sanitise);

void sanitise (float* samples, size_t n, float limit) noexcept
{
    HWY_DYNAMIC_DISPATCH (Sanitise) (samples, n, limit);
}

HWY_EXPORT (AllFinite);

bool allFinite (const float* samples, size_t n) noexcept
{
    return HWY_DYNAMIC_DISPATCH (AllFinite) (samples, n);
}

HWY_EXPORT (Deinterleave);

void deinterleave (const float* in, size_t n, float* even, float* odd) noexcept
{
    HWY_DYNAMIC_DISPATCH (Deinterleave) (in, n, even, odd);
}

HWY_EXPORT (Interleave);

void interleave (const float* first, const float* second, size_t n, float* pairs) noexcept
{
    HWY_DYNAMIC_DISPATCH (Interleave) (first, second, n, pairs);
}

HWY_EXPORT (FloatLanes);

// Goes through the same dispatch as the kernels, so it reports the lanes of the target they run
// on.
size_t floatLanes() noexcept
{
    return HWY_DYNAMIC_DISPATCH (FloatLanes) ();
}

HWY_EXPORT (BiquadCascade);

void biquadCascade (float* pairs, size_t n, const float* coefficients, size_t numSections, float* memory) noexcept
{
    HWY_DYNAMIC_DISPATCH (BiquadCascade) (pairs, n, coefficients, numSections, memory);
}

HWY_EXPORT (TargetName);

void selectInstructionSet() noexcept
{
    // The first dispatch through any table settles the target for the process.
    HWY_DYNAMIC_DISPATCH (TargetName)();
}

const char* instructionSetName() noexcept
{
    // The same call as selectInstructionSet, returning the name it there discards.
    return HWY_DYNAMIC_DISPATCH (TargetName)();
}

HWY_EXPORT (LevelsDb);

void levelsDb (const float* in, float* out, size_t n) noexcept
{
    HWY_DYNAMIC_DISPATCH (LevelsDb) (in, out, n);
}

HWY_EXPORT (ApplyGainsDb);

void applyGainsDb (float* samples, const float* gainsDb, size_t n) noexcept
{
    HWY_DYNAMIC_DISPATCH (ApplyGainsDb) (samples, gainsDb, n);
}

HWY_EXPORT (Maximum);

float maximum (const float* x, size_t n) noexcept
{
    // An empty block gives -infinity from the kernel's starting value.
    return HWY_DYNAMIC_DISPATCH (Maximum) (x, n);
}

} // namespace dsp::simd
#endif
