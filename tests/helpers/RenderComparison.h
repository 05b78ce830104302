#pragma once

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

/** How the plug-in's chain is compared with the reference chain (tests/reference).

    The tolerance is the golden one, 2e-5 (about -94 dBFS). It holds against the reference whose
    band-pass is convolved exactly: that is the design's arithmetic, which the plug-in's chain must
    reproduce. The reference as first written convolves with the framework's FFT, and that FFT's
    rounding (about 1e-6 of the wet signal, different again for every block size a host announces)
    is the one part no other implementation can reproduce. The design magnifies it in one place:
    while the saturator's envelope rises from silence it averages the decibel level of every
    sample, near-zero ones included (down to -420 dB), so at onsets the FFT's rounding moves the
    output by up to about 1.5e-4. Against the FFT reference (and the golden renders it made) the
    chain is therefore held to the tolerance plus what that rounding alone accounts for: the
    measured difference between the FFT reference and the exact one. */
struct RenderComparison
{
    using Channels = std::vector<std::vector<float>>;

    static constexpr float tolerance = 2.0e-5f;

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
