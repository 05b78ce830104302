// The two halves of the cross build's render check (CompareWithNativeRender.sh), with libsndfile:
//   RenderComparer stereo <out.wav> <left.wav> <right.wav> [<left.wav> <right.wav> ...]
//       joins mono recordings into one stereo file, pair after pair (the shorter of a pair padded
//       with silence), so the chain gets a real stereo image to work on;
//   RenderComparer compare <expected.wav> <actual.wav> <tolerance>
//       prints how far two renders of the same input are apart and fails (exit 1) when any sample
//       differs by more than the tolerance.
// Exit 2: a file could not be read or written, or the two do not have the same shape.

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{
struct Audio
{
    int channels = 0, sampleRate = 0;
    std::vector<float> interleaved;
    size_t frames() const { return channels > 0 ? interleaved.size() / (size_t) channels : 0; }
};

bool read (const char* path, Audio& audio)
{
    SF_INFO info {};
    SNDFILE* file = sf_open (path, SFM_READ, &info);
    if (file == nullptr)
        return std::fprintf (stderr, "cannot read %s: %s\n", path, sf_strerror (nullptr)), false;
    audio.channels = info.channels;
    audio.sampleRate = info.samplerate;
    audio.interleaved.resize ((size_t) info.frames * (size_t) info.channels);
    const auto got = sf_readf_float (file, audio.interleaved.data(), info.frames);
    sf_close (file);
    return got == info.frames;
}

double decibels (double value) { return 20.0 * std::log10 (std::max (value, 1.0e-30)); }

int stereo (int argc, char** argv)
{
    Audio joined;
    joined.channels = 2;
    for (int i = 3; i + 1 < argc; i += 2)
    {
        Audio left, right;
        if (! read (argv[i], left) || ! read (argv[i + 1], right))
            return 2;
        if (left.channels != 1 || right.channels != 1 || left.sampleRate != right.sampleRate
            || (joined.sampleRate != 0 && left.sampleRate != joined.sampleRate))
            return std::fprintf (stderr, "%s and %s: mono recordings of one sample rate wanted\n", argv[i], argv[i + 1]), 2;
        joined.sampleRate = left.sampleRate;
        for (size_t n = 0; n < std::max (left.frames(), right.frames()); ++n)
        {
            joined.interleaved.push_back (n < left.frames() ? left.interleaved[n] : 0.0f);
            joined.interleaved.push_back (n < right.frames() ? right.interleaved[n] : 0.0f);
        }
    }
    SF_INFO info {};
    info.channels = 2;
    info.samplerate = joined.sampleRate;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open (argv[2], SFM_WRITE, &info);
    if (file == nullptr)
        return std::fprintf (stderr, "cannot write %s: %s\n", argv[2], sf_strerror (nullptr)), 2;
    const auto written = sf_writef_float (file, joined.interleaved.data(), (sf_count_t) joined.frames());
    sf_close (file);
    std::printf ("%s: %zu frames of stereo at %d Hz\n", argv[2], joined.frames(), joined.sampleRate);
    return written == (sf_count_t) joined.frames() ? 0 : 2;
}

int compare (char** argv)
{
    Audio expected, actual;
    if (! read (argv[2], expected) || ! read (argv[3], actual))
        return 2;
    const double tolerance = std::atof (argv[4]);
    if (expected.channels != actual.channels || expected.sampleRate != actual.sampleRate || expected.frames() != actual.frames())
        return std::fprintf (stderr, "the renders differ in shape: %d/%d channels, %d/%d Hz, %zu/%zu frames\n", expected.channels,
                             actual.channels, expected.sampleRate, actual.sampleRate, expected.frames(), actual.frames()),
               2;

    double largest = 0.0, sumOfSquares = 0.0, peak = 0.0;
    size_t where = 0, differing = 0;
    for (size_t i = 0; i < expected.interleaved.size(); ++i)
    {
        const double difference = std::abs ((double) actual.interleaved[i] - (double) expected.interleaved[i]);
        if (! (difference <= largest)) // a NaN counts as the largest
            largest = difference, where = i;
        differing += difference != 0.0 ? 1 : 0;
        sumOfSquares += difference * difference;
        peak = std::max (peak, (double) std::abs (expected.interleaved[i]));
    }
    const double rms = std::sqrt (sumOfSquares / (double) std::max<size_t> (1, expected.interleaved.size()));
    const auto frame = where / (size_t) expected.channels;
    std::printf ("compared: %zu frames, %d channels at %d Hz; peak of the expected render %.6f (%.1f dBFS)\n", expected.frames(),
                 expected.channels, expected.sampleRate, peak, decibels (peak));
    std::printf ("largest difference: %.3g (%.1f dBFS) at channel %zu, %.4f s\n", largest, decibels (largest),
                 where % (size_t) expected.channels, (double) frame / expected.sampleRate);
    std::printf ("rms difference:     %.3g (%.1f dBFS); samples that differ at all: %zu of %zu\n", rms, decibels (rms), differing,
                 expected.interleaved.size());
    std::printf ("tolerance:          %.3g (%.1f dBFS): %s\n", tolerance, decibels (tolerance), largest <= tolerance ? "within" : "EXCEEDED");
    return largest <= tolerance ? 0 : 1;
}
} // namespace

int main (int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "stereo" && argc >= 5 && argc % 2 == 1)
        return stereo (argc, argv);
    if (mode == "compare" && argc == 5)
        return compare (argv);
    std::fprintf (stderr, "usage: RenderComparer stereo <out.wav> <left.wav> <right.wav> [<left.wav> <right.wav> ...]\n"
                          "       RenderComparer compare <expected.wav> <actual.wav> <tolerance>\n");
    return 2;
}
