/*
 * Estimates a frequency response from paired input and output audio. add windows and transforms
 * every whole frame of both signals, then adds each bin's input power, output power and cross
 * spectrum conj(X)·Y to running sums. getBands pools those sums over fractional-octave groups of
 * bins and turns them into gain, added level and coherence. The sums only grow, and getBands reads
 * them without changing them.
 */
#include "TransferFunctionEstimator.h"

#include <cmath>

TransferFunctionEstimator::TransferFunctionEstimator (int fftOrder, double rate) :
    fft (fftOrder),
    size (1 << fftOrder),
    sampleRate (rate),
    window ((size_t) size),
    inputFrame ((size_t) size * 2),
    outputFrame ((size_t) size * 2),
    inputPower ((size_t) size / 2 + 1),
    outputPower ((size_t) size / 2 + 1),
    crossSpectrum ((size_t) size / 2 + 1)
{
    // Dividing by size rather than size - 1 gives the periodic Hann window, whose half-overlapping
    // copies add up to a constant.
    for (int i = 0; i < size; ++i)
        window[(size_t) i] = (float) (0.5 - 0.5 * std::cos (juce::MathConstants<double>::twoPi * i / size));
}

void TransferFunctionEstimator::add (const float* input, const float* output, int numSamples)
{
    // Frames step by half a frame and a trailing partial frame is dropped. With size 1024 and 3000
    // samples, frames start at 0, 512, 1024 and 1536. Each call starts at its own first sample, so
    // no frame spans two calls.
    for (int start = 0; start + size <= numSamples; start += size / 2)
    {
        // The in-place transform needs 2 * size floats. Only the first half is loaded with
        // samples.
        std::fill (inputFrame.begin(), inputFrame.end(), 0.0f);
        std::fill (outputFrame.begin(), outputFrame.end(), 0.0f);
        for (int i = 0; i < size; ++i)
        {
            inputFrame[(size_t) i] = input[start + i] * window[(size_t) i];
            outputFrame[(size_t) i] = output[start + i] * window[(size_t) i];
        }
        // With only the non-negative frequencies asked for, the buffer holds bins 0 to size/2 as
        // interleaved real and imaginary pairs.
        fft.performRealOnlyForwardTransform (inputFrame.data(), true);
        fft.performRealOnlyForwardTransform (outputFrame.data(), true);

        for (size_t k = 0; k < inputPower.size(); ++k)
        {
            const std::complex<double> x (inputFrame[2 * k], inputFrame[2 * k + 1]);
            const std::complex<double> y (outputFrame[2 * k], outputFrame[2 * k + 1]);
            // Plain sums are enough: the frame count cancels in Sxy / Sxx and in the coherence
            // ratio.
            inputPower[k] += std::norm (x);
            outputPower[k] += std::norm (y);
            crossSpectrum[k] += std::conj (x) * y;
        }
        ++frames;
    }
}

std::vector<TransferFunctionEstimator::Band> TransferFunctionEstimator::getBands (double lowHz, double highHz, int bandsPerOctave) const
{
    std::vector<Band> bands;
    const auto binHz = sampleRate / size;
    // For 20 Hz to 20480 Hz at 3 bands per octave this is floor(10 * 3) + 1 = 31 bands. The small
    // epsilon keeps an exact end frequency from being lost to rounding.
    const auto count = (int) std::floor (std::log2 (highHz / lowHz) * bandsPerOctave + 1e-9) + 1;
    const auto halfBand = std::pow (2.0, 0.5 / bandsPerOctave);

    for (int b = 0; b < count; ++b)
    {
        const auto centre = lowHz * std::pow (2.0, (double) b / bandsPerOctave);
        // A band covers centre / 2^(1/(2·bpo)) to centre · 2^(1/(2·bpo)). At 48 kHz with size 4096
        // (11.72 Hz bins), the 20 Hz third-octave band spans bins 2 to 1, which is empty, so it
        // falls back to its nearest bin, 2.
        auto first = (size_t) std::ceil (centre / halfBand / binHz);
        auto last = (size_t) std::floor (centre * halfBand / binHz);
        if (last < first)
            first = last = (size_t) std::lround (centre / binHz);
        // For a band above Nyquist this leaves first past last. Nothing is summed, and the sxx
        // check below skips the band.
        last = std::min (last, inputPower.size() - 1);

        double sxx = 0.0, syy = 0.0;
        std::complex<double> sxy;
        for (auto k = first; k <= last; ++k)
        {
            sxx += inputPower[k];
            syy += outputPower[k];
            sxy += crossSpectrum[k];
        }
        if (sxx <= 0.0)
            continue;

        const auto response = sxy / sxx;
        const auto toDb = [] (double magnitude)
        { return 20.0 * std::log10 (std::max (magnitude, 1.0e-10)); };
        bands.push_back ({centre, toDb (std::abs (response)), toDb (std::abs (response - 1.0)),
                          syy > 0.0 ? std::norm (sxy) / (sxx * syy) : 0.0});
    }
    return bands;
}
