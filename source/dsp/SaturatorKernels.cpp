// Highway compiles this file once per instruction set (foreach_target.h includes it again for
// each), and HWY_DYNAMIC_DISPATCH picks the best one the CPU supports at run time.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "dsp/SaturatorKernels.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep

#include <hwy/contrib/math/math-inl.h>
#include <hwy/highway.h>

#include "dsp/SaturatorKernels.h"
#include "dsp/common/SimdLanes-inl.h"

#include <array>

HWY_BEFORE_NAMESPACE();
namespace dsp::simd::HWY_NAMESPACE
{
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

void SaturateWithDrive (float* HWY_RESTRICT samples, size_t n, float driveDb)
{
    // One drive for the whole block: its gain is computed once.
    const Tag d;
    const auto drive = hn::Exp (d, hn::Mul (hn::Set (d, driveDb), hn::Set (d, nepersPerDecibel)));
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

bool FollowSaturatorLevel (const float* HWY_RESTRICT levelPairs, size_t n, const SaturatorSettings& settings,
                           SaturatorState& state, float* HWY_RESTRICT drivePairsDb)
{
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
            step (hn::Set (d, -1.0e300));
            if (hn::AllTrue (d, hn::And (hn::Eq (envelope, before[0]), hn::And (hn::Eq (hold, before[1]), hn::Eq (smooth, before[2])))))
            {
                const auto drive = hn::Sub (ceiling, smooth);
                for (size_t i = 0; i < n; ++i)
                    storeFloats (drive, drivePairsDb + 2 * i + lane);
                hn::StoreU (envelope, d, state.envelopeDb + lane);
                hn::StoreU (hold, d, state.holdDb + lane);
                hn::StoreU (smooth, d, state.smoothDb + lane);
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
} // namespace dsp::simd::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace dsp::simd
{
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

HWY_EXPORT (FollowSaturatorLevel);

bool followSaturatorLevel (const float* levelPairs, size_t n, const SaturatorSettings& settings, SaturatorState& state,
                          float* drivePairsDb) noexcept
{
    return HWY_DYNAMIC_DISPATCH (FollowSaturatorLevel) (levelPairs, n, settings, state, drivePairsDb);
}
} // namespace dsp::simd
#endif
