#pragma once

#include <juce_dsp/juce_dsp.h>

#include <vector>

namespace dsp
{
/** 2x or 4x oversampling through one or two stages of half-band equiripple FIR filters: the
    framework's Oversampling with filterHalfBandFIREquiripple stages, computing the very same
    filters (same coefficients, same sums in the same order, same latency) but polyphase and in
    SIMD, several output samples per instruction.

    Stage 1 (base rate to 2x) uses transition widths 0.05 up and 0.06 down with stopbands of -90
    and -75 dB; stage 2 (2x to 4x) 0.1 and 0.12 with -80 and -65 dB.

    prepare() and setFactor() allocate (preparing thread); the rest is real-time safe. */
class HalfBandOversampler
{
public:
    /** Sizes every line and buffer for the stream (channels, maximum base-rate block) and clears them. */
    void prepare (const juce::dsp::ProcessSpec& spec);

    /** 1, 2 or 4. Designs the stages and clears their memory. */
    void setFactor (int newFactor);
    int getFactor() const noexcept { return factor; }

    /** Delay of the up-and-down round trip in base-rate samples (fractional). */
    float getLatencySamples() const noexcept { return latencySamples; }

    /** Clears every filter's memory. */
    void reset() noexcept;

    /** Upsamples n base-rate samples of a channel (n at most the prepared block) and returns the
        factor * n oversampled samples, which the caller may change in place before processDown(). */
    float* processUp (int channel, const float* input, int n) noexcept;

    /** Downsamples the channel's oversampled samples (as left by processUp) into n base-rate samples. */
    void processDown (int channel, float* output, int n) noexcept;

private:
    struct Filter
    {
        std::vector<float> pairTaps;
        std::vector<int> older, newer;
        int centreDelay = 0;
        float centreTap = 0.0f;
        int history = 0;
        int order = 0;
    };

    struct Stage
    {
        Filter up, down;
        std::vector<std::vector<float>> upLines, evenLines, oddLines, output;
    };

    static Filter designFilter (float transitionWidth, float stopbandDb, bool forDownsampling);
    void sizeStage (Stage& stage, int inputSamples);
    void upStage (Stage& stage, int channel, const float* input, int n) noexcept;
    void downStage (Stage& stage, int channel, const float* input, float* output, int n) noexcept;

    std::vector<Stage> stages;
    int factor = 1;
    float latencySamples = 0.0f;
    int maximumBlockSize = 1;
    int numChannels = 0;
    std::vector<std::vector<float>> passThrough;
};
} // namespace dsp
