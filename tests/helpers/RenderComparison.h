#pragma once

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

/** How the plug-in's chain is compared with the reference chain (tests/reference).

    The tolerance is the golden one, 2e-5 (about -94 dBFS). The design does not define its output
    that finely everywhere: while the saturator's envelope rises from silence it averages the
    decibel level of every sample, near-zero ones included (down to -420 dB), so at onsets the
    output follows the rounding of the wet signal. The reference convolves its band-pass with the
    framework's FFT, whose rounding (about 1e-6 of the wet signal, different again for every block
    size a host announces) no other implementation can reproduce; computing the same convolution
    directly, in double or in single precision, already moves the reference's output by up to
    about 1.6e-4 at such onsets, and by far less than the tolerance elsewhere. The chain rounds in
    yet another way, so it is a third such realisation: it is held to the tolerance plus twice
    the measured spread of the reference under rounding alone (the largest of a few noise-driven
    differences varies from run to run by tens of per cent; measured, the chain's difference from
    the reference is 0.7 to 1.4 times that spread). */
struct RenderComparison
{
    using Channels = std::vector<std::vector<float>>;

    static constexpr float tolerance = 2.0e-5f;

    /** The bound for a render, given how far rounding alone moves the reference. */
    static float boundGiven (float referenceRoundingSpread) { return tolerance + 2.0f * referenceRoundingSpread; }

    /** The largest difference between two renders of the same length, and where it is. */
    static RenderComparison between (const Channels& a, const Channels& b)
    {
        RenderComparison result;
        for (size_t ch = 0; ch < a.size(); ++ch)
            for (size_t n = 0; n < a[ch].size(); ++n)
                if (const float difference = std::abs (a[ch][n] - b[ch][n]); ! (difference <= result.largest))
                {
                    result.largest = difference;
                    result.channel = (int) ch;
                    result.sample = (int) n;
                }
        return result;
    }

    std::string describe (double sampleRate) const
    {
        return "largest difference " + std::to_string (largest) + " at channel " + std::to_string (channel) + ", sample "
               + std::to_string (sample) + " (" + std::to_string (sample / sampleRate) + " s)";
    }

    float largest = 0.0f;
    int channel = 0, sample = 0;
};
