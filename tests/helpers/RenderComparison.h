#pragma once

#include <algorithm>
#include <cmath>
#include <deque>
#include <sstream>
#include <string>
#include <vector>

/** How the plug-in's chain is compared with the reference chain (tests/reference), sample by sample.

    The tolerance is the golden one, 2e-5 (about -94 dBFS). The design does not define its output
    that finely everywhere: while the saturator's envelope rises from silence it averages the
    decibel level of every sample, near-zero ones included (down to -420 dB), so at onsets the
    output follows the rounding of the wet signal. The reference convolves its band-pass with the
    framework's FFT, whose rounding no other implementation can reproduce; computing the same
    convolution directly, in double or in single precision, moves the reference's output at such
    onsets by up to a few 1e-4, and by far less than the tolerance elsewhere. The chain rounds in
    yet another way, so it is a third such realisation.

    So each sample is held to the tolerance plus `spreadFactor` times the reference's rounding
    spread near it: the largest difference, over all channels, between the reference and its
    direct-convolution variants within `neighbourhoodSeconds` either side of the sample (the
    envelopes carry an onset's rounding on for tens of milliseconds, longer at high rates). Away
    from onsets that spread is tiny and the bound is close to the tolerance itself; the factor
    leaves room for the chain's own rounding being somewhat larger than either variant's. The
    spread itself must stay under `spreadCap`: a larger one would mean the reference no longer
    defines the sound. */
struct RenderComparison
{
    using Channels = std::vector<std::vector<float>>;

    static constexpr float tolerance = 2.0e-5f;
    static constexpr float spreadFactor = 2.0f;
    static constexpr double neighbourhoodSeconds = 0.050;
    static constexpr float spreadCap = 1.0e-3f;

    /** Compares `rendered` with `reference`, given renders of the reference computed in other
        valid ways (its rounding variants). All renders have the same channels and length. */
    static RenderComparison compare (const Channels& rendered, const Channels& reference, const std::vector<Channels>& variants,
                                     double sampleRate)
    {
        RenderComparison result;
        result.sampleRate = sampleRate;
        const auto spread = localSpread (reference, variants, (int) std::lround (neighbourhoodSeconds * sampleRate));
        for (size_t ch = 0; ch < reference.size(); ++ch)
            for (size_t n = 0; n < reference[ch].size(); ++n)
            {
                const float difference = std::abs (rendered[ch][n] - reference[ch][n]);
                const float bound = tolerance + spreadFactor * spread[n];
                const Place place { difference, bound, (int) ch, (int) n };
                if (! (difference <= result.largest.difference))
                    result.largest = place;
                if (! (difference / bound <= result.tightest.difference / result.tightest.bound))
                    result.tightest = place;
                result.largestSpread = std::max (result.largestSpread, spread[n]);
            }
        return result;
    }

    /** The largest difference between two renders, with no allowance for rounding. */
    static float largestDifference (const Channels& a, const Channels& b)
    {
        float largest = 0.0f;
        for (size_t ch = 0; ch < a.size(); ++ch)
            for (size_t n = 0; n < a[ch].size(); ++n)
                largest = std::max (largest, std::abs (a[ch][n] - b[ch][n]));
        return largest;
    }

    /** True when every sample is within its bound (NaN is not). */
    bool withinBounds() const { return tightest.difference <= tightest.bound; }

    std::string describe() const
    {
        std::ostringstream text;
        text << "reference comparison: largest difference " << largest.difference << " at " << where (largest) << " (bound there "
             << largest.bound << "); closest to its bound " << tightest.difference << " of " << tightest.bound << " at "
             << where (tightest) << "; largest rounding spread " << largestSpread << " (cap " << spreadCap << ")";
        return text.str();
    }

    struct Place
    {
        float difference = 0.0f;
        float bound = tolerance;
        int channel = 0, sample = 0;
    };

    Place largest, tightest;
    float largestSpread = 0.0f;
    double sampleRate = 48000.0;

private:
    std::string where (const Place& place) const
    {
        std::ostringstream text;
        text << "channel " << place.channel << ", sample " << place.sample << " (" << place.sample / sampleRate << " s)";
        return text.str();
    }

    /** Per sample, the largest |reference - variant| over channels and variants within +-radius samples. */
    static std::vector<float> localSpread (const Channels& reference, const std::vector<Channels>& variants, int radius)
    {
        const size_t length = reference.empty() ? 0 : reference[0].size();
        std::vector<float> pointSpread (length, 0.0f);
        for (const auto& variant : variants)
            for (size_t ch = 0; ch < reference.size(); ++ch)
                for (size_t n = 0; n < length; ++n)
                {
                    const float difference = std::abs (variant[ch][n] - reference[ch][n]);
                    // A variant that went non-finite spreads without limit.
                    pointSpread[n] = std::max (pointSpread[n], std::isfinite (difference) ? difference : HUGE_VALF);
                }

        // Sliding maximum over [n - radius, n + radius] with a queue of candidate indexes.
        std::vector<float> spread (length, 0.0f);
        std::deque<size_t> candidates;
        for (size_t end = 0; end < length + (size_t) radius; ++end)
        {
            if (end < length)
            {
                while (! candidates.empty() && pointSpread[candidates.back()] <= pointSpread[end])
                    candidates.pop_back();
                candidates.push_back (end);
            }
            if (end < (size_t) radius)
                continue;
            const size_t centre = end - (size_t) radius;
            while (candidates.front() + (size_t) radius < centre)
                candidates.pop_front();
            spread[centre] = pointSpread[candidates.front()];
        }
        return spread;
    }
};
