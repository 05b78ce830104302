#pragma once

#include <cstddef>

/** The compressor's serial recurrences, for two channels side by side (lane k of every pair is
    channel k) and in double precision: CompressorDetector's peak follower and
    CompressorGainComputer's floor, expander, knee and smoothing. All functions are real-time safe: no allocation, no locks. Pointers may be unaligned;
    n may be any count, including 0. Each is compiled for every instruction set Highway supports on
    the platform and dispatched at run time to the widest the CPU has. */
namespace dsp::simd
{
/** The peak follower over n level pairs, from and into the running peaks peakDb (dB): peakPairs
    gets every peak, and `lifted` the peak plus 200 dB of each channel in single precision (what
    the look-ahead delay carries). A peak falls by releaseDbPerSample per sample, never below -200. */
void followPeaks (const float* levelPairs, size_t n, double releaseDbPerSample, double peakDb[2], double* peakPairs,
                  float* const lifted[2]) noexcept;

/** What the gain computer's recurrences use, per sample or in dB, derived from its settings. */
struct GainComputerCoefficients
{
    double thresholdDb, floorDecayDb, floorSmoothing, expanderDistanceDb, expanderRangeDb;
    double attackCoefficient, expanderRelease, releaseCoefficient, stageFeedback, stageOffset2Db, stageOffset3Db;
    double slope, kneeHalfWidthDb, kneeWidthDb, maxReductionDb, excessRate, excessToFloor;
    double fastDecayAboveDb[2], floorLimitDb[2];
};

/** The running state it carries between blocks, for both channels. */
struct GainComputerState
{
    double floorDb[2], smoothedFloorDb[2], expanderDb[2], reductionDb[2], rawReductionDb[2], excessDb[2];
};

/** Floor, expander, three-stage soft knee and reduction over n samples, from the levels, the
    peaks and the delayed lifted peaks; writes the gain of every sample, -(reduction + expander) dB. */
void computeCompressorGains (const float* levelPairs, const double* peakPairs, const float* delayedLiftedPairs, size_t n,
                             const GainComputerCoefficients& settings, GainComputerState& state, float* gainPairsDb) noexcept;
} // namespace dsp::simd
