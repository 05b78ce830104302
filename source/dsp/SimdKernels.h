#pragma once

#include <cstddef>

/** The chain's inner loops over whole blocks, in SIMD through Google Highway. Each is compiled
    for every instruction set Highway supports on the platform (SSSE3 up to AVX-512 on x86-64,
    NEON and SVE on ARM64, plain C++ elsewhere) and dispatched at run time to the widest the CPU
    has, so one binary runs everywhere.

    All functions are real-time safe: no allocation, no locks. Pointers may be unaligned; n may be
    any count, including 0. Where a function reads ahead of or behind its pointers, it says so. */
namespace dsp::simd
{
/** Samples of readable padding that the FIR and half-band kernels need after the end of their
    lines: they compute whole vectors, and the widest vector of any target is 64 floats. */
inline constexpr size_t linePadding = 64;

/** Picks the instruction set now, so that the first block on the audio thread does not. */
void selectInstructionSet() noexcept;

/** The name of the instruction set in use, e.g. "AVX3" or "AVX2". */
const char* instructionSetName() noexcept;

/** out[i] = sum over j < numTaps of reversedTaps[j] * line[i + j], for i < n: a direct-form FIR
    whose taps are stored last tap first, over a line that holds numTaps - 1 samples of history
    followed by the n new ones (and linePadding readable samples). out must not overlap line. */
void firFilter (const float* reversedTaps, size_t numTaps, const float* line, float* out, size_t n) noexcept;

/** out[i] = 20 log10 (max (|in[i]|, 1e-21)). in and out may be the same. */
void levelsDb (const float* in, float* out, size_t n) noexcept;

/** samples[i] *= 10^(gainsDb[i] / 20). */
void applyGainsDb (float* samples, const float* gainsDb, size_t n) noexcept;

/** The saturator's curve: with drive = 10^(driveDb[i] / 20),
    samples[i] = tanh (drive * samples[i]) / drive, tanh being the framework's rational
    approximation (exactly its formula, which the design's sound depends on). */
void saturate (float* samples, const float* driveDb, size_t n) noexcept;

/** The largest of x[0 .. n); -infinity for n = 0. */
float maximum (const float* x, size_t n) noexcept;

/** Sum of squares / plain sum of x[0 .. n). */
float sumOfSquares (const float* x, size_t n) noexcept;
float sum (const float* x, size_t n) noexcept;

/** samples[i] *= start + (end - start) * i / n: a linear gain ramp. */
void applyGainRamp (float* samples, size_t n, float startGain, float endGain) noexcept;

/** Non-finite samples become 0, the rest are limited to [-limit, limit]. */
void sanitise (float* samples, size_t n, float limit) noexcept;

/** True if every sample is finite. */
bool allFinite (const float* samples, size_t n) noexcept;

/** One half-band stage up: from `line` (history of `history` samples, then n new samples, all
    already doubled, then linePadding readable samples) writes 2n samples into out: out[2i] = sum over the pairs p of
    (line[history + i - older[p]] + line[history + i - newer[p]]) * pairTaps[p], and
    out[2i + 1] = line[history + i - centreDelay] * centreTap. */
void halfBandUp (const float* line, size_t history, size_t n, const float* pairTaps, const int* older,
                 const int* newer, size_t numPairs, int centreDelay, float centreTap, float* out) noexcept;

/** Splits 2n interleaved samples into the even and the odd ones. */
void deinterleave (const float* in, size_t n, float* even, float* odd) noexcept;

/** One half-band stage down: out[i] = sum over the pairs p of
    (evenLine[evenHistory + i - older[p]] + evenLine[evenHistory + i - newer[p]]) * pairTaps[p]
    + oddLine[oddHistory + i - centreDelay] * centreTap, for i < n. Both lines are padded by
    linePadding readable samples. */
void halfBandDown (const float* evenLine, size_t evenHistory, const float* oddLine, size_t oddHistory, size_t n,
                   const float* pairTaps, const int* older, const int* newer, size_t numPairs, int centreDelay,
                   float centreTap, float* out) noexcept;
/** A cascade of biquad sections over two channels side by side (pairs[2i + k] is sample i of
    channel k), each section in transposed direct form II as the framework's IIR filter computes
    it: y = x b0 + s0; s0 = x b1 - y a1 + s1; s1 = x b2 - y a2 (with fused multiply-adds, summed
    in the order that keeps the sample-to-sample dependency short). coefficients holds
    {b0, b1, b2, a1, a2} per section (a first-order section has b2 = a2 = 0), memory {s0 of both
    channels, s1 of both channels} per section. */
void biquadCascade (float* pairs, size_t n, const float* coefficients, size_t numSections, float* memory) noexcept;

/** Interleaves two channels: pairs[2i] = first[i], pairs[2i + 1] = second[i]. */
void interleave (const float* first, const float* second, size_t n, float* pairs) noexcept;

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

/** Writes each sample's drive, driveCeilingDb minus the smoothed held level, in dB. */
void followSaturatorLevel (const float* levelPairs, size_t n, const SaturatorSettings& settings, SaturatorState& state,
                           float* drivePairsDb) noexcept;
} // namespace dsp::simd
