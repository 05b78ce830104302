#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace reference::dsp
{
/** Designs the wet path's band-pass impulse response: a 3 kHz low-pass convolved with a 325 Hz
    high-pass, each a windowed sinc whose asymmetric Blackman window puts the centre at 30 % of the
    length, so the band-pass delays less than a linear-phase design of the same length.

    design() allocates; run it where allocation is allowed. The response is left unnormalised and
    untrimmed, for one mono convolution shared by every channel. */
class BandPassDesigner
{
public:
    BandPassDesigner() = default;

    /** Fills `lowpass` with a windowed-sinc low-pass for the normalised cut-off x (cut-off / rate,
        clamped to [0, 0.5]) with unity gain at DC, and `highpass` with its complement (a unit
        impulse at the centre minus the low-pass). Both become one channel of the same length;
        storage is reallocated only when the length changes. Returns the centre index in samples. */
    static float designSplitFir (juce::AudioBuffer<float>& lowpass, juce::AudioBuffer<float>& highpass, float x);

    /** Designs both filters for the rate (at least 1 Hz) and convolves them into the impulse response. */
    void design (double sampleRate);

    /** Centre index of the low-pass / high-pass filter in samples: the part of the response's delay each adds. */
    float getLowpassFirCentre() const noexcept { return lowpassFirCentre; }
    float getHighpassFirCentre() const noexcept { return highpassFirCentre; }

    /** The last designed response, one channel, until it is taken. */
    const juce::AudioBuffer<float>& getImpulseResponse() const noexcept { return impulseResponse; }

    /** Moves the response out (for handing it to a convolution), leaving this one empty. */
    juce::AudioBuffer<float> takeImpulseResponse() noexcept { return std::move (impulseResponse); }

private:
    static void convolve (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, juce::AudioBuffer<float>& result);

    static constexpr float lowpassCornerHz = 3000.0f;
    float highpassCornerHz = 325.0f;

    float lowpassFirCentre = 0.0f;
    float highpassFirCentre = 0.0f;
    juce::AudioBuffer<float> lowpassFir, lowpassComplement;
    juce::AudioBuffer<float> highpassComplement, highpassFir;
    juce::AudioBuffer<float> impulseResponse;
};
} // namespace reference::dsp
