#pragma once

#include <cstddef>

/** DynamicsEngine's loops: levels and gains in decibels, the saturation curve, and the serial
    recurrences of the compressor and the saturator's level follower. All functions are real-time safe: no allocation, no locks. Pointers may be unaligned; n may be
    any count, including 0. Where a function reads ahead of or behind its pointers, it says so.
    Each is compiled for every instruction set Highway supports on the platform and dispatched at
    run time to the widest the CPU has. */
namespace dsp::simd
{
/** out[i] = 20 log10 (max (|in[i]|, 1e-21)). in and out may be the same. */
void levelsDb (const float* in, float* out, size_t n) noexcept;

/** samples[i] *= 10^(gainsDb[i] / 20). */
void applyGainsDb (float* samples, const float* gainsDb, size_t n) noexcept;

/** The saturator's curve: with drive = 10^(driveDb[i] / 20),
    samples[i] = tanh (drive * samples[i]) / drive, tanh being the framework's rational
    approximation (exactly its formula, which the design's sound depends on). */
void saturate (float* samples, const float* driveDb, size_t n) noexcept;

/** saturate() with the same drive for every sample. */
void saturateWithDrive (float* samples, size_t n, float driveDb) noexcept;

/** The largest of x[0 .. n); -infinity for n = 0. */
float maximum (const float* x, size_t n) noexcept;

/** The compressor's gain computer for two channels side by side (lane k of every pair is channel
    k), in double precision: its settings, and the running state it carries between blocks. */
struct CompressorSettings
{
    double peakReleaseDb, thresholdDb, floorDecayDb, floorSmoothing, expanderDistanceDb, expanderRangeDb;
    double attackCoefficient, expanderRelease, releaseCoefficient, stageFeedback, stageOffset2Db, stageOffset3Db;
    double slope, kneeHalfWidthDb, kneeWidthDb, maxReductionDb, excessRate, excessToFloor;
    double fastDecayAboveDb[2], floorLimitDb[2];
};

struct CompressorState
{
    double peakDb[2], floorDb[2], smoothedFloorDb[2], expanderDb[2], reductionDb[2], rawReductionDb[2], excessDb[2];
};

/** The peak follower over n level pairs: peakPairs gets every peak (dB), and `lifted` the peak
    plus 200 dB of each channel in single precision (what the detector delay carries). */
void followPeaks (const float* levelPairs, size_t n, const CompressorSettings& settings, CompressorState& state,
                  double* peakPairs, float* const lifted[2]) noexcept;

/** Floor, expander, three-stage soft knee and reduction over n samples, from the levels, the
    peaks and the delayed lifted peaks; writes the gain of every sample, -(reduction + expander) dB. */
void computeCompressorGains (const float* levelPairs, const double* peakPairs, const float* delayedLiftedPairs, size_t n,
                             const CompressorSettings& settings, CompressorState& state, float* gainPairsDb) noexcept;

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
