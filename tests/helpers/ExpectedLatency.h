#pragma once

#include <cmath>
#include <iterator>

/** The latency the plug-in must report at a sample rate, worked out here from the design's own
    numbers rather than from the chain: the tap centre (0.14 ms x 1.33), the oversampler's delay and
    the centres of the two band-pass FIRs, rounded up to whole samples. Shared by the in-process
    tests and the tests of the built bundle, which has no DSP module of its own to ask. */
namespace expectedLatency
{
/** FIR centres derived by hand for each rate: each FIR is about two periods of its corner long
    ((int) (2 / (corner / rate)) taps, at least 11; otherwise 10), and its centre sits at 30 % of
    (length + 1). Low-pass corner 3000 Hz, high-pass corner 325 Hz. */
struct RateCase
{
    double sampleRate;
    int lowpassCentre, highpassCentre;
    int oversamplingStages;
};

// Lengths (low-pass, high-pass): 8 kHz (10, 49), 11.025 kHz (10, 67), 22.05 kHz (14, 135),
// 44.1 kHz (29, 271), 48 kHz (32, 295), 88.2 kHz (58, 542), 96 kHz (64, 590),
// 176.4 kHz (117, 1085), 192 kHz (128, 1181), 384 kHz (256, 2363).
// Oversampling: four times below 80 kHz, twice below 160 kHz, none above.
inline constexpr RateCase rateCases[] = {
    { 8000.0, 3, 15, 2 },    { 11025.0, 3, 20, 2 },  { 22050.0, 4, 40, 2 },    { 44100.0, 9, 81, 2 },     { 48000.0, 9, 88, 2 },
    { 88200.0, 17, 162, 1 }, { 96000.0, 19, 177, 1 }, { 176400.0, 35, 325, 0 }, { 192000.0, 38, 354, 0 }, { 384000.0, 77, 709, 0 },
};

/** Delay of the saturator's oversampler in base-rate samples, for one and for two half-band stages
    (steep first stage: transition 0.05, -90 dB; second: 0.1, -80 dB). Measured from
    juce::dsp::Oversampling built with those stages; HostAbuseInProcessTest checks them against it. */
inline constexpr double oneStageLatencySamples = 49.0;
inline constexpr double twoStageLatencySamples = 59.5;

inline double oversamplingLatencySamples (int stages)
{
    return stages == 2 ? twoStageLatencySamples : (stages == 1 ? oneStageLatencySamples : 0.0);
}

inline const RateCase* findRate (double sampleRate)
{
    for (const auto& rateCase : rateCases)
        if (std::abs (rateCase.sampleRate - sampleRate) < 0.5)
            return &rateCase;
    return nullptr;
}

/** Whole samples of latency at one of the rates above; -1 for any other rate. The small margin
    keeps a sum that lands on a whole number from rounding up past it. */
inline int samplesAt (double sampleRate)
{
    const auto* rateCase = findRate (sampleRate);
    if (rateCase == nullptr)
        return -1;
    const double tapCentre = 0.14e-3 * 1.33 * sampleRate;
    return (int) std::ceil (tapCentre + oversamplingLatencySamples (rateCase->oversamplingStages) + rateCase->lowpassCentre
                            + rateCase->highpassCentre - 1.0e-4);
}
} // namespace expectedLatency
