// Highway compiles this file once per instruction set (foreach_target.h includes it again for
// each), and HWY_DYNAMIC_DISPATCH picks the best one the CPU supports at run time.
#undef HWY_TARGET_INCLUDE
// Must name this file by its include path, so foreach_target.h can include it again for each
// target.
#define HWY_TARGET_INCLUDE "dsp/CompressorKernels.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep

#include <hwy/highway.h>

#include "dsp/CompressorKernels.h"
#include "dsp/common/SimdLanes-inl.h"

HWY_BEFORE_NAMESPACE();
namespace dsp::simd::HWY_NAMESPACE
{
// Each lane group walks all n samples; `lane` is its first channel and `lanes` how many it covers,
// indexing both the interleaved pairs and the per-channel `lifted` arrays.
void FollowPeaks (const float* HWY_RESTRICT levelPairs, size_t n, double releaseDbPerSample, double* HWY_RESTRICT peakDb,
                  double* HWY_RESTRICT peakPairs, float* const lifted[2])
{
    forEachLaneGroup ([&] (size_t lane, size_t lanes) {
        const PairTag d;
        const auto release = hn::Set (d, releaseDbPerSample);
        const auto silence = hn::Set (d, -200.0);
        auto peak = hn::LoadU (d, peakDb + lane);
        HWY_ALIGN double liftedValues[2];
        for (size_t i = 0; i < n; ++i)
        {
            const auto x = loadFloats (levelPairs + 2 * i + lane);
            // A level at or above the peak replaces it; otherwise the peak drops by the release,
            // never below -200 dB: peak -10, release 0.01, level -20 gives -10.01.
            peak = hn::Max (hn::IfThenElse (hn::Ge (x, peak), x, hn::Sub (peak, release)), silence);
            hn::StoreU (peak, d, peakPairs + 2 * i + lane);
            // Adding 200 dB keeps the lifted value at or above 0 before it is narrowed to float.
            hn::Store (hn::Sub (peak, silence), d, liftedValues);
            for (size_t k = 0; k < lanes; ++k)
                lifted[lane + k][i] = (float) liftedValues[k];
        }
        // The last peak is stored back so the next block continues from it.
        hn::StoreU (peak, d, peakDb + lane);
    });
}

template <class V>
HWY_INLINE V kneeReductionDb (V over, V slope, V halfWidth, V inverseTwiceWidth)
{
    const PairTag d;
    const auto intoKnee = hn::Add (over, halfWidth);
    // A multiplication by the inverse instead of a division: three of these per sample would
    // otherwise wait on the divider (the results differ in the last bit of a double).
    const auto quadratic = hn::Mul (hn::Mul (hn::Mul (slope, intoKnee), intoKnee), inverseTwiceWidth);
    const auto linear = hn::Mul (slope, over);
    // Both the quadratic and the linear form are computed in every lane, and selects pick the
    // right one, matching the scalar kneeReductionDb.
    return hn::IfThenElse (hn::Lt (over, hn::Neg (halfWidth)), hn::Zero (d), hn::IfThenElse (hn::Le (over, halfWidth), quadratic, linear));
}

void ComputeCompressorGains (const float* HWY_RESTRICT levelPairs, const double* HWY_RESTRICT peakPairs,
                             const float* HWY_RESTRICT delayedLiftedPairs, size_t n, const GainComputerCoefficients& settings,
                             GainComputerState& state, float* HWY_RESTRICT gainPairsDb)
{
    forEachLaneGroup ([&] (size_t lane, size_t) {
        const PairTag d;
        const auto threshold = hn::Set (d, settings.thresholdDb);
        const auto fastDecayAbove = hn::LoadU (d, settings.fastDecayAboveDb + lane);
        const auto floorLimit = hn::LoadU (d, settings.floorLimitDb + lane);
        const auto slowDecay = hn::Set (d, settings.floorDecayDb);
        // The fast decay is five times the slow one: 2 dB/s becomes 10 dB/s.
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

        // The running state is loaded from the caller's struct, kept in registers through the
        // loop, and stored back at the end.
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
            // Chosen from the floor before this sample's update.
            const auto decay = hn::IfThenElse (hn::Gt (floor, fastDecayAbove), fastDecay, slowDecay);
            // Peak 0, threshold 18 gives target -18; a floor at -20 jumps to -18, while a floor
            // above the target decays but stops at its limit.
            floor = hn::IfThenElse (hn::Ge (target, floor), target, hn::Max (hn::Sub (floor, decay), floorLimit));
            // One-pole step: with smoothing 0.1, a 10 dB gap closes by 1 dB.
            smoothedFloor = hn::MulAdd (hn::Sub (floor, smoothedFloor), floorSmoothing, smoothedFloor);

            // Expands when the level is below smoothedFloor + threshold - distance: floor -18,
            // threshold 18, distance 47.5 means below -47.5 dB.
            const auto expanding = hn::Gt (hn::Sub (hn::Add (smoothedFloor, threshold), expanderDistance), x);
            // Rises toward the range with the attack coefficient while expanding, and otherwise
            // decays toward 0 by the expander's release fraction.
            expander = hn::IfThenElse (expanding, hn::MulAdd (hn::Sub (expanderRange, expander), attack, expander),
                                       hn::NegMulAdd (expander, expanderRelease, expander));

            // Undoes the follower's 200 dB lift.
            const auto delayedPeak = hn::Add (loadFloats (delayedLiftedPairs + at), silence);
            const auto over = hn::Sub (delayedPeak, smoothedFloor);
            const auto reduction1 = kneeReductionDb (over, slope, halfWidth, inverseTwiceWidth);
            // Later stages see the level lowered by 30 % of earlier reduction and their offset;
            // with over 20, slope 0.714 and offsets 7.2 and 12.6, the stages give 14.29, 6.08 and
            // 0.97, a raw 21.33 dB.
            const auto reduction2 =
                kneeReductionDb (hn::Sub (hn::Sub (over, hn::Mul (feedback, reduction1)), offset2), slope, halfWidth, inverseTwiceWidth);
            const auto reduction3 = kneeReductionDb (
                hn::Sub (hn::Sub (over, hn::Mul (feedback, hn::Add (reduction1, reduction2))), offset3), slope, halfWidth, inverseTwiceWidth);
            raw = hn::Add (hn::Add (reduction1, reduction2), reduction3);

            // Release while the raw reduction is at or below the smoothed one, attack while it
            // rises above it.
            const auto coefficient = hn::IfThenElse (hn::Le (raw, reduction), release, attack);
            reduction = hn::MulAdd (hn::Sub (raw, reduction), coefficient, reduction);

            // Reduction beyond the maximum is bled into the floor, which lowers `over` instead. This
            // is rare, so it is a branch: as a select, the whole gain computer would lie on the
            // floor's sample-to-sample dependency chain.
            const auto exceeding = hn::Gt (reduction, maxReduction);
            if (! hn::AllFalse (d, exceeding))
            {
                // Reduction 14 above a maximum of 12.86 at rate 0.05 gives 0.057 dB of excess this
                // sample.
                const auto newExcess = hn::Mul (hn::Sub (reduction, maxReduction), excessRate);
                excess = hn::IfThenElse (exceeding, newExcess, excess);
                // Only the smoothed floor rises; later samples pull it back toward the unsmoothed
                // floor.
                smoothedFloor = hn::IfThenElse (exceeding, hn::Add (smoothedFloor, hn::Mul (newExcess, excessToFloor)), smoothedFloor);
                // Excess is taken off the reduction, which never goes below 0.
                reduction = hn::IfThenElse (exceeding, hn::Max (hn::Sub (reduction, newExcess), zero), reduction);
            }

            // Reduction and expander both lower the gain, so their sum is stored negated.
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

} // namespace dsp::simd::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace dsp::simd
{
// Builds the per-target table HWY_DYNAMIC_DISPATCH picks from.
HWY_EXPORT (FollowPeaks);

void followPeaks (const float* levelPairs, size_t n, double releaseDbPerSample, double peakDb[2], double* peakPairs,
                  float* const lifted[2]) noexcept
{
    // The wrapper only forwards; every target runs the same recurrence.
    HWY_DYNAMIC_DISPATCH (FollowPeaks) (levelPairs, n, releaseDbPerSample, peakDb, peakPairs, lifted);
}

HWY_EXPORT (ComputeCompressorGains);

void computeCompressorGains (const float* levelPairs, const double* peakPairs, const float* delayedLiftedPairs, size_t n,
                             const GainComputerCoefficients& settings, GainComputerState& state, float* gainPairsDb) noexcept
{
    // Chooses the widest target the CPU supports, then runs it on the whole block.
    HWY_DYNAMIC_DISPATCH (ComputeCompressorGains) (levelPairs, peakPairs, delayedLiftedPairs, n, settings, state, gainPairsDb);
}

} // namespace dsp::simd
#endif
