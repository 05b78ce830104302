#pragma once

#include <juce_dsp/juce_dsp.h>

#include <complex>
#include <vector>

/** How a system changes a steady broadband signal, from its input and output: the cross-spectral
    (H1) estimate of the frequency response, H = Sxy / Sxx, averaged over Hann-windowed,
    half-overlapping frames (Welch) and then over fractional-octave bands. What is not a linear
    function of the input (distortion, noise, gain that moves during the measurement) averages
    out of H and shows up as coherence below 1. */
class TransferFunctionEstimator
{
public:
    /** Frames of 2^fftOrder samples at `sampleRate`. */
    TransferFunctionEstimator (int fftOrder, double sampleRate);

    /** Adds every whole frame of `input` and `output` (the same length, aligned in time). */
    void add (const float* input, const float* output, int numSamples);

    struct Band
    {
        double frequencyHz; // geometric centre
        double gainDb;      // |H|: the whole output relative to the input
        double addedDb;     // |H - 1|: output minus input, relative to the input
        double coherence;   // |Sxy|^2 / (Sxx Syy), 1 for a linear, noise-free system
    };

    /** One band per 1/bandsPerOctave octave from lowHz to highHz, each averaging the spectra of its
        bins (at least the nearest one). */
    std::vector<Band> getBands (double lowHz, double highHz, int bandsPerOctave) const;

    int getNumFrames() const { return frames; }

private:
    juce::dsp::FFT fft;
    int size;
    double sampleRate;
    std::vector<float> window, inputFrame, outputFrame;
    std::vector<double> inputPower, outputPower;
    std::vector<std::complex<double>> crossSpectrum;
    int frames = 0;
};
