#pragma once

#include <cstddef>

/** Saturator's loops: the curve, and the level follower whose held level sets the drive.
    All functions are real-time safe: no allocation, no locks. Pointers may be unaligned;
    n may be any count, including 0. Each is compiled for every instruction set Highway supports on
    the platform and dispatched at run time to the widest the CPU has. */
namespace dsp::simd
{
/** The saturator's curve: with drive = 10^(driveDb[i] / 20),
    samples[i] = tanh (drive * samples[i]) / drive, tanh being the framework's rational
    approximation (exactly its formula, which the design's sound depends on). */
void saturate (float* samples, const float* driveDb, size_t n) noexcept;

/** saturate() with the same drive for every sample. */
void saturateWithDrive (float* samples, size_t n, float driveDb) noexcept;

/** The saturator's level follower for two channels side by side: a rising envelope, a hold that
    falls slowly (while allowed) and a smoothing of it. */
struct SaturatorSettings
{
    double attackCoefficient, holdReleaseDb, smoothingCoefficient, holdFloorDb, driveCeilingDb;
    bool holdReleases[2];
    float maximumLevelDb[2]; // the largest level of the block in each channel
};

struct SaturatorState
{
    double envelopeDb[2], holdDb[2], smoothDb[2];
};

/** Writes each sample's drive, driveCeilingDb minus the smoothed held level, in dB. Returns true
    when the drive was the same for every sample of both channels. */
bool followSaturatorLevel (const float* levelPairs, size_t n, const SaturatorSettings& settings, SaturatorState& state,
                           float* drivePairsDb) noexcept;
} // namespace dsp::simd
