/*
 * Turns the detector's levels, peaks and delayed peaks into a gain in dB for every sample, two
 * channels at a time. prepare() sizes the per-channel limits, state and scratch, and
 * initialiseState() then puts each floor at its channel's limit. moveTo() shifts that state when
 * the threshold or ratio changes, then adopts the new settings. process() widens each pair's
 * single-precision state into a double-precision GainComputerState, runs the vector kernel with
 * coefficientsFor()'s values, splits the interleaved gains into the output channels and writes the
 * state back. slope(), getMaxReductionDb() and kneeReductionDb() are scalar forms of the kernel's
 * slope, ceiling and knee.
 */
#include "CompressorGainComputer.h"

#include "common/BlockKernels.h"
#include "common/DspHelpers.h"

#include <cmath>

namespace dsp
{
namespace
{
// The floor of the first channel (the mid signal) may fall to -75 dB and falls fast from above
// 10 dB; the second (the side signal) may fall lower, and falls fast from further down.
constexpr float midFloorLimitDb = -75.0f, sideFloorLimitDb = -95.0f;
constexpr float midFastDecayAboveDb = 10.0f, sideFastDecayAboveDb = -10.0f;

// The floor's smoothing an engine is built with, per sample, until its operating point sets one.
constexpr float constructionFloorSmoothing = 0.1f;

// Excess reduction bleeds into the floor at 5 % a sample at 44.1 kHz, the same speed at every rate.
constexpr double excessRateAt44k = 0.05;

} // namespace

void CompressorGainComputer::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate = spec.sampleRate;
    numChannels = (int) spec.numChannels;
    // Clamped to at least 1 so the scratch spans reserved below are never empty, even for a zero
    // maximum block size.
    blockSize = std::max (1, (int) spec.maximumBlockSize);

    // Every channel first gets the mid values; only channel 1 is switched to the side values, so a
    // third or later channel tracks like channel 0.
    fastDecayAboveDb.assign ((size_t) numChannels, midFastDecayAboveDb);
    floorLimitDb.assign ((size_t) numChannels, midFloorLimitDb);
    if (numChannels > 1)
    {
        fastDecayAboveDb[1] = sideFastDecayAboveDb;
        floorLimitDb[1] = sideFloorLimitDb;
    }
    // Converted to dB per sample: the default 2 dB/s at 44.1 kHz gives about 0.0000454 dB a
    // sample.
    floorDecayDb = (float) ((double) settings.floorDecayDbPerSecond / sampleRate);
    expanderRelease = onePoleCoefficient (settings.expanderReleaseSeconds, sampleRate);

    // Each state is zeroed here and given its floor by initialiseState(), which needs floorLimitDb
    // already sized to the same count.
    channelStates.assign ((size_t) numChannels, {});
    scratch.startLayout();
    // Room for one interleaved pair per sample: lane 0 and lane 1 alternate, so 2 * blockSize
    // floats.
    gainPairs = scratch.reserve<float> ((size_t) (2 * blockSize));
    // Sink for the duplicate lane when the channel count is odd, so the kernel's output always has
    // somewhere to go.
    discardedLane = scratch.reserve<float> ((size_t) blockSize);
    scratch.finishLayout();
    initialiseState();
}

// Floors start at their limits, so the first peaks above limit + threshold pull them straight up;
// everything else starts at zero.
void CompressorGainComputer::initialiseState() noexcept
{
    for (size_t c = 0; c < channelStates.size(); ++c)
    {
        channelStates[c] = {};
        channelStates[c].floorLevelDb = floorLimitDb[c];
        channelStates[c].smoothedFloorDb = floorLimitDb[c];
    }
}

void CompressorGainComputer::reset() noexcept
{
    // Only attack and floor smoothing are recomputed here; floorDecayDb and expanderRelease keep
    // what prepare() derived.
    settings = Settings {};
    attackCoefficient = onePoleCoefficient (settings.attackSeconds, sampleRate);
    floorSmoothing = constructionFloorSmoothing;
    initialiseState();
}

std::array<CompressorGainComputer::MakeupShift, 2> CompressorGainComputer::moveTo (const Settings& newSettings) noexcept
{
    // Threshold: the floor keeps its distance below the peaks, and what has been reduced and made
    // up scales.
    const float thresholdShiftDb = newSettings.thresholdDb - settings.thresholdDb;
    const float thresholdScale = std::min (settings.thresholdDb < 0.0f ? 19.0f : 19.0f / (settings.thresholdDb + 1.0f), 1.5f);

    // Ratio: reduction and make-up scale with the slope.
    const float ratioScale = std::min (settings.ratio < 1.001f ? 1.0f : (1.0f - 1.0f / newSettings.ratio) / (1.0f - 1.0f / settings.ratio), 1.5f);

    for (auto& state : channelStates)
    {
        // The floor moves opposite to the threshold so target = peak - threshold meets it at the
        // same place: threshold 7.5 -> 18 dB shifts by 10.5, and a floor at -75 becomes -85.5.
        state.floorLevelDb -= thresholdShiftDb;
        state.smoothedFloorDb -= thresholdShiftDb;
        state.reductionDb *= thresholdScale;
        state.reductionDb *= ratioScale;
    }

    // Adopted only after both scales are computed, since they read the old threshold and ratio.
    settings = newSettings;
    attackCoefficient = onePoleCoefficient (settings.attackSeconds, sampleRate);
    // A zero smoothing time falls back to the construction value, a tenth of the gap per sample.
    floorSmoothing = settings.floorSmoothingSeconds > 0.0 ? onePoleCoefficient (settings.floorSmoothingSeconds, sampleRate)
                                                          : constructionFloorSmoothing;
    // The first shift carries the threshold's offset, 0.025 dB per dB moved (10.5 dB gives 0.2625
    // dB); the ratio's shift only scales.
    return { MakeupShift { thresholdScale, 0.025f * thresholdShiftDb }, MakeupShift { ratioScale, 0.0f } };
}

float CompressorGainComputer::slope() const noexcept
{
    // The reduction per dB over the knee: ratio 4 gives 0.75, ratio 3.5 gives about 0.714.
    return 1.0f - 1.0f / settings.ratio;
}

float CompressorGainComputer::getMaxReductionDb() const noexcept
{
    // Threshold 18 dB at ratio 3.5 gives about 12.86 dB; a negative threshold gives 0, so any
    // positive reduction counts as excess.
    return std::max (slope() * settings.thresholdDb, 0.0f);
}

// Zero below the knee, a quadratic inside it and the straight slope above, meeting at both edges:
// width 4, slope 0.75 gives 0 at -3, 0.375 at 0, and 1.5 at +2 from both formulas.
float CompressorGainComputer::kneeReductionDb (float overDb) const noexcept
{
    const double halfWidth = settings.kneeWidthDb * 0.5f;
    const double over = overDb;
    if (over < -halfWidth)
        return 0.0f;
    if (over <= halfWidth)
    {
        const double intoKnee = over + halfWidth;
        return (float) (slope() * intoKnee * intoKnee / (2.0 * settings.kneeWidthDb));
    }
    return (float) (slope() * over);
}

simd::GainComputerCoefficients CompressorGainComputer::coefficientsFor (int pairIndex) const noexcept
{
    // A lone last channel fills both lanes: with 3 channels, pair 1 uses channel 2 twice.
    const auto first = (size_t) std::min (2 * pairIndex, numChannels - 1);
    const auto second = (size_t) std::min (2 * pairIndex + 1, numChannels - 1);
    const double stageSlope = slope();

    simd::GainComputerCoefficients coefficients {};
    coefficients.thresholdDb = settings.thresholdDb;
    coefficients.floorDecayDb = floorDecayDb;
    coefficients.floorSmoothing = floorSmoothing;
    coefficients.expanderDistanceDb = settings.expanderDistanceDb;
    coefficients.expanderRangeDb = settings.expanderRangeDb;
    coefficients.attackCoefficient = attackCoefficient;
    coefficients.expanderRelease = expanderRelease;
    coefficients.releaseCoefficient = releaseCoefficient;
    coefficients.stageFeedback = settings.stageFeedback;
    coefficients.stageOffset2Db = settings.stageOffset2Db;
    coefficients.stageOffset3Db = settings.stageOffset3Db;
    coefficients.slope = stageSlope;
    coefficients.kneeHalfWidthDb = settings.kneeWidthDb * 0.5f;
    coefficients.kneeWidthDb = settings.kneeWidthDb;
    coefficients.maxReductionDb = getMaxReductionDb();
    // Keeps the bleed speed constant in time: at 48 kHz the rate is 0.05 * 44100 / 48000, about
    // 0.0459; a rate below 1 Hz disables bleeding.
    coefficients.excessRate = sampleRate >= 1.0 ? (float) (excessRateAt44k * 44100.0 / sampleRate) : 0.0f;
    // Turns excess reduction into a floor rise that removes about that much reduction on the
    // slope; slopes of 0.1 or less are capped at 10.
    coefficients.excessToFloor = stageSlope > 0.1 ? 1.0 / stageSlope : 10.0;
    coefficients.fastDecayAboveDb[0] = fastDecayAboveDb[first];
    coefficients.fastDecayAboveDb[1] = fastDecayAboveDb[second];
    coefficients.floorLimitDb[0] = floorLimitDb[first];
    coefficients.floorLimitDb[1] = floorLimitDb[second];
    return coefficients;
}

void CompressorGainComputer::process (const CompressorDetector& detector, const juce::dsp::AudioBlock<float>& gainsDb) noexcept
{
    const int channels = std::min (numChannels, (int) gainsDb.getNumChannels());
    // Samples beyond the prepared block size are not written.
    const int n = std::min (blockSize, (int) gainsDb.getNumSamples());
    for (int pair = 0; 2 * pair < channels; ++pair)
    {
        // A lone last channel runs in both lanes; the second lane's results are dropped.
        const int first = 2 * pair;
        const int second = std::min (first + 1, channels - 1);
        auto& a = channelStates[(size_t) first];
        auto& b = channelStates[(size_t) second];
        simd::GainComputerState state { { a.floorLevelDb, b.floorLevelDb },     { a.smoothedFloorDb, b.smoothedFloorDb },
                                        { a.expanderGainDb, b.expanderGainDb }, { a.reductionDb, b.reductionDb },
                                        { a.rawReductionDb, b.rawReductionDb }, { a.excessDb, b.excessDb } };

        // The detector's pair index must name the same channels as `first` and `second` here.
        const auto detection = detector.getPair (pair);
        simd::computeCompressorGains (detection.levelPairs, detection.peakPairs, detection.delayedLiftedPeakPairs, (size_t) n,
                                      coefficientsFor (pair), state, gainPairs.data());
        simd::deinterleave (gainPairs.data(), (size_t) n, gainsDb.getChannelPointer ((size_t) first),
                            first != second ? gainsDb.getChannelPointer ((size_t) second) : discardedLane.data());

        // Only lane 0 is written back for a lone channel, since `b` is then the same state as `a`.
        for (int lane = 0; lane < (first != second ? 2 : 1); ++lane)
        {
            auto& kept = lane == 0 ? a : b;
            kept.floorLevelDb = (float) state.floorDb[lane];
            kept.smoothedFloorDb = (float) state.smoothedFloorDb[lane];
            kept.expanderGainDb = (float) state.expanderDb[lane];
            kept.reductionDb = (float) state.reductionDb[lane];
            kept.rawReductionDb = (float) state.rawReductionDb[lane];
            kept.excessDb = (float) state.excessDb[lane];
        }
    }
}

CompressorGainComputer::ChannelState CompressorGainComputer::getChannelState (int channel) const noexcept
{
    // Out-of-range channels, including any before prepare(), read as a zeroed state.
    return juce::isPositiveAndBelow (channel, numChannels) ? channelStates[(size_t) channel] : ChannelState {};
}
} // namespace dsp
