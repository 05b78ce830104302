// Highway compiles this file once per instruction set (foreach_target.h includes it again for
// each), and HWY_DYNAMIC_DISPATCH picks the best one the CPU supports at run time.
#undef HWY_TARGET_INCLUDE
// foreach_target.h re-includes this file through this macro, so the path must name this file as it
// is reached from the include directories.
#define HWY_TARGET_INCLUDE "dsp/DynamicsKernels.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep

#include <hwy/contrib/math/math-inl.h>
#include <hwy/highway.h>

#include "dsp/DynamicsKernels.h"
#include "dsp/common/SimdLanes-inl.h"

#include <algorithm>
#include <array>

HWY_BEFORE_NAMESPACE();
namespace dsp::simd::HWY_NAMESPACE
{
// Full vectors go straight from in to out, and a tail shorter than a vector goes through an
// aligned buffer, so nothing is read or written past n. decibelsPerNeper times the natural log is
// 20 log10, and the 1e-21 floor keeps silence finite at -420 dB.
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
            // Padding lanes hold 1.0, a level of 0 dB, so unused lanes never take the log of zero;
            // only count results are copied back.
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
        // exp of dB times nepersPerDecibel is 10^(dB / 20): -6 dB scales by about 0.501, and 0 dB
        // leaves the sample as it is.
        return hn::Mul (x, hn::Exp (d, hn::Mul (gainDb, hn::Set (d, nepersPerDecibel))));
    });
}

void Saturate (float* HWY_RESTRICT samples, const float* HWY_RESTRICT driveDb, size_t n)
{
    // Scales by the drive, applies the odd rational function of x built from x² below, then
    // divides by the drive again. Near zero that function is x, so small signals pass at unity
    // gain whatever the drive, and only large ones are bent.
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

void SaturateWithDrive (float* HWY_RESTRICT samples, size_t n, float driveDb)
{
    // One drive for the whole block: its gain is computed once.
    const Tag d;
    const auto drive = hn::Exp (d, hn::Mul (hn::Set (d, driveDb), hn::Set (d, nepersPerDecibel)));
    // transformInPlace wants a second input, so samples is passed again and ignored; the drive
    // vector is captured from outside.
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

// Two accumulators take alternate vectors, so two independent max chains run. What is left after
// the last pair of vectors is done one sample at a time. For n = 0 the result is the -infinity
// start value.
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
    float result = hn::GetLane (hn::MaxOfLanes (d, hn::Max (m0, m1)));
    for (; i < n; ++i)
        result = std::max (result, x[i]);
    return result;
}

// Each sample, the peak jumps to a level at or above it; otherwise it falls by peakReleaseDb,
// never below -200 dB. With peak -10, release 0.01 and level -30, the next peak is -10.01. The
// peak is read from state and written back, so calls continue one run.
void FollowPeaks (const float* HWY_RESTRICT levelPairs, size_t n, const CompressorSettings& settings, CompressorState& state,
                  double* HWY_RESTRICT peakPairs, float* const lifted[2])
{
    forEachLaneGroup ([&] (size_t lane, size_t lanes) {
        const PairTag d;
        const auto release = hn::Set (d, settings.peakReleaseDb);
        const auto silence = hn::Set (d, -200.0);
        auto peak = hn::LoadU (d, state.peakDb + lane);
        // Lifted values pass through this buffer because each lane goes to its own channel's
        // array, not to an interleaved pair. peak + 200 is never negative, since the peak stays at
        // or above -200.
        HWY_ALIGN double liftedValues[2];
        for (size_t i = 0; i < n; ++i)
        {
            const auto x = loadFloats (levelPairs + 2 * i + lane);
            peak = hn::Max (hn::IfThenElse (hn::Ge (x, peak), x, hn::Sub (peak, release)), silence);
            hn::StoreU (peak, d, peakPairs + 2 * i + lane);
            hn::Store (hn::Sub (peak, silence), d, liftedValues);
            for (size_t k = 0; k < lanes; ++k)
                lifted[lane + k][i] = (float) liftedValues[k];
        }
        hn::StoreU (peak, d, state.peakDb + lane);
    });
}

// Gives zero below the knee, slope × (over + halfWidth)² / (2 width) inside it, and slope × over
// above it. With slope 0.5, width 6 and halfWidth 3, over -3 gives 0, 0 gives 0.375 and 3 gives
// 1.5, matching the linear part.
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

void ComputeCompressorGains (const float* HWY_RESTRICT levelPairs, const double* HWY_RESTRICT peakPairs,
                             const float* HWY_RESTRICT delayedLiftedPairs, size_t n, const CompressorSettings& settings,
                             CompressorState& state, float* HWY_RESTRICT gainPairsDb)
{
    // Settings are broadcast once per lane group. The six running values stay in registers over
    // the loop and are stored back at its end, so the next block resumes from them. Per-channel
    // settings load from the lane's offset like the state.
    forEachLaneGroup ([&] (size_t lane, size_t) {
        const PairTag d;
        const auto threshold = hn::Set (d, settings.thresholdDb);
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
            // The floor falls five times faster while it is above fastDecayAboveDb, and never
            // below floorLimitDb. A target at or above the floor replaces it at once.
            const auto decay = hn::IfThenElse (hn::Gt (floor, fastDecayAbove), fastDecay, slowDecay);
            floor = hn::IfThenElse (hn::Ge (target, floor), target, hn::Max (hn::Sub (floor, decay), floorLimit));
            // smoothedFloor moves a floorSmoothing fraction of the way toward floor each sample.
            smoothedFloor = hn::MulAdd (hn::Sub (floor, smoothedFloor), floorSmoothing, smoothedFloor);

            // The expander engages when x is more than expanderDistanceDb below smoothedFloor +
            // threshold, moving toward expanderRange by the attack coefficient. Otherwise it
            // decays by the expanderRelease fraction.
            const auto expanding = hn::Gt (hn::Sub (hn::Add (smoothedFloor, threshold), expanderDistance), x);
            expander = hn::IfThenElse (expanding, hn::MulAdd (hn::Sub (expanderRange, expander), attack, expander),
                                       hn::NegMulAdd (expander, expanderRelease, expander));

            // Adding -200 undoes the lift followPeaks applied before the delay.
            const auto delayedPeak = hn::Add (loadFloats (delayedLiftedPairs + at), silence);
            const auto over = hn::Sub (delayedPeak, smoothedFloor);
            const auto reduction1 = kneeReductionDb (over, slope, halfWidth, inverseTwiceWidth);
            // Each later stage sees the overshoot less stageFeedback times the earlier stages'
            // reductions and less its own offset. The three reductions sum to the raw reduction.
            const auto reduction2 =
                kneeReductionDb (hn::Sub (hn::Sub (over, hn::Mul (feedback, reduction1)), offset2), slope, halfWidth, inverseTwiceWidth);
            const auto reduction3 = kneeReductionDb (
                hn::Sub (hn::Sub (over, hn::Mul (feedback, hn::Add (reduction1, reduction2))), offset3), slope, halfWidth, inverseTwiceWidth);
            raw = hn::Add (hn::Add (reduction1, reduction2), reduction3);

            // A raw reduction at or below the running one uses the release coefficient; a larger
            // one uses attack.
            const auto coefficient = hn::IfThenElse (hn::Le (raw, reduction), release, attack);
            reduction = hn::MulAdd (hn::Sub (raw, reduction), coefficient, reduction);

            // Reduction beyond the maximum is bled into the floor, which lowers `over` instead. This
            // is rare, so it is a branch: as a select, the whole gain computer would lie on the
            // floor's sample-to-sample dependency chain.
            const auto exceeding = hn::Gt (reduction, maxReduction);
            if (! hn::AllFalse (d, exceeding))
            {
                // With maxReductionDb 12, reduction 14 and excessRate 0.5, the excess is 1: the
                // reduction becomes 13 and smoothedFloor rises by excessToFloor. excess keeps its
                // last value in samples where nothing exceeds.
                const auto newExcess = hn::Mul (hn::Sub (reduction, maxReduction), excessRate);
                excess = hn::IfThenElse (exceeding, newExcess, excess);
                smoothedFloor = hn::IfThenElse (exceeding, hn::Add (smoothedFloor, hn::Mul (newExcess, excessToFloor)), smoothedFloor);
                reduction = hn::IfThenElse (exceeding, hn::Max (hn::Sub (reduction, newExcess), zero), reduction);
            }

            // The gain is stored as negative dB, narrowed to float.
            storeFloats (hn::Neg (hn::Add (reduction, expander)), gainPairsDb + at);
        }

        hn::StoreU (floor, d, state.floorDb + lane);
        hn::StoreU (smoothedFloor, d, state.smoothedFloorDb + lane);
        hn::StoreU (expander, d, state.expanderDb + lane);
        hn::StoreU (reduction, d, state.reductionDb + lane);
        hn::StoreU (raw, d, state.rawReductionDb + lane);
        hn::StoreU (excess, d, state.excessDb + lane);
    });
}

bool FollowSaturatorLevel (const float* HWY_RESTRICT levelPairs, size_t n, const SaturatorSettings& settings,
                           SaturatorState& state, float* HWY_RESTRICT drivePairsDb)
{
    // steady starts true and is cleared by any lane group that takes the sample-by-sample loop. A
    // channel whose holdReleases flag is off gets a release of 0, so its hold never falls.
    bool steady = true;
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

        // Once the envelope reaches the hold, the hold jumps to it and smooth rises by the same
        // amount. Otherwise the hold falls by the release, no lower than holdFloorDb. smooth then
        // climbs toward a hold above it by the smoothing fraction, but drops straight to a hold at
        // or below it.
        auto step = [&] (auto level) {
            // The envelope only rises; the hold below does the falling.
            envelope = hn::IfThenElse (hn::Ge (level, envelope), hn::Add (hn::Mul (envelope, keep), hn::Mul (level, attack)), envelope);
            envelope = hn::Max (envelope, silence);

            const auto reached = hn::Ge (envelope, hold);
            smooth = hn::IfThenElse (reached, hn::Add (smooth, hn::Sub (envelope, hold)), smooth);
            hold = hn::Max (hn::IfThenElse (reached, envelope, hn::Sub (hold, holdRelease)), holdFloor);

            smooth = hn::IfThenElse (hn::Gt (hold, smooth), hn::Add (smooth, hn::Mul (hn::Sub (hold, smooth), smoothing)), hold);
        };

        // Once the envelope has risen above every level of the block, each step depends on the
        // state alone. If one such step leaves the state exactly as it was (the hold settled and
        // the smoothing converged to its last representable value, the usual case after the
        // first seconds), every step of the block does, and the drive is the same throughout.
        const auto blockPeak = hn::PromoteTo (d, hn::LoadU (FloatPairTag(), settings.maximumLevelDb + lane));
        if (n > 0 && hn::AllTrue (d, hn::Lt (blockPeak, envelope)))
        {
            const auto before = std::array { envelope, hold, smooth };
            // A level of -1e300 is below any envelope, so this trial step moves the state exactly
            // as every step of such a block would.
            step (hn::Set (d, -1.0e300));
            if (hn::AllTrue (d, hn::And (hn::Eq (envelope, before[0]), hn::And (hn::Eq (hold, before[1]), hn::Eq (smooth, before[2])))))
            {
                // A ceiling of 0 dB with smooth at -18 dB gives an 18 dB drive for every sample of
                // the block.
                const auto drive = hn::Sub (ceiling, smooth);
                for (size_t i = 0; i < n; ++i)
                    storeFloats (drive, drivePairsDb + 2 * i + lane);
                hn::StoreU (envelope, d, state.envelopeDb + lane);
                hn::StoreU (hold, d, state.holdDb + lane);
                hn::StoreU (smooth, d, state.smoothDb + lane);
                // Returns from this lane group's lambda only, leaving steady untouched.
                return;
            }
            // The trial step moved the state, so it is undone before the block runs sample by
            // sample.
            envelope = before[0];
            hold = before[1];
            smooth = before[2];
        }

        // With n = 0 the shortcut is skipped and this path runs, so an empty block reports not
        // steady.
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
} // namespace dsp::simd::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace dsp::simd
{
// HWY_EXPORT builds a table of this kernel's per-target versions. Each wrapper below calls the
// entry that HWY_DYNAMIC_DISPATCH selects for the CPU.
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

HWY_EXPORT (Saturate);

void saturate (float* samples, const float* driveDb, size_t n) noexcept
{
    HWY_DYNAMIC_DISPATCH (Saturate) (samples, driveDb, n);
}

HWY_EXPORT (SaturateWithDrive);

void saturateWithDrive (float* samples, size_t n, float driveDb) noexcept
{
    HWY_DYNAMIC_DISPATCH (SaturateWithDrive) (samples, n, driveDb);
}

HWY_EXPORT (Maximum);

float maximum (const float* x, size_t n) noexcept
{
    return HWY_DYNAMIC_DISPATCH (Maximum) (x, n);
}

HWY_EXPORT (FollowPeaks);

void followPeaks (const float* levelPairs, size_t n, const CompressorSettings& settings, CompressorState& state,
                  double* peakPairs, float* const lifted[2]) noexcept
{
    HWY_DYNAMIC_DISPATCH (FollowPeaks) (levelPairs, n, settings, state, peakPairs, lifted);
}

HWY_EXPORT (ComputeCompressorGains);

void computeCompressorGains (const float* levelPairs, const double* peakPairs, const float* delayedLiftedPairs, size_t n,
                             const CompressorSettings& settings, CompressorState& state, float* gainPairsDb) noexcept
{
    HWY_DYNAMIC_DISPATCH (ComputeCompressorGains) (levelPairs, peakPairs, delayedLiftedPairs, n, settings, state, gainPairsDb);
}

HWY_EXPORT (FollowSaturatorLevel);

bool followSaturatorLevel (const float* levelPairs, size_t n, const SaturatorSettings& settings, SaturatorState& state,
                          float* drivePairsDb) noexcept
{
    return HWY_DYNAMIC_DISPATCH (FollowSaturatorLevel) (levelPairs, n, settings, state, drivePairsDb);
}
} // namespace dsp::simd
#endif
