#pragma once

#include <filesystem>
#include <string>
#include <vector>

/** Audio files for the command-line tests, written and read with libsndfile directly. */
namespace soundFiles
{
using Channels = std::vector<std::vector<float>>;

/** Writes `audio` (one vector per channel) as `format` (SF_FORMAT_* of libsndfile). */
void write (const std::filesystem::path& path, int format, double sampleRate, const Channels& audio);

struct Decoded
{
    int format = 0, channels = 0;
    double sampleRate = 0;
    Channels audio;
};

/** Everything libsndfile decodes from `path` (empty channels when it cannot open it). */
Decoded read (const std::filesystem::path& path);

/** `seconds` of a busy, music-like test signal (chords, a bass line, noise bursts, different in
    left and right), peaks around -6 dBFS; the same for the same arguments. */
Channels makeMusic (int channels, double sampleRate, double seconds);

/** A 1 kHz sine in every channel with peak `peakDb` dBFS: -20 dBFS in both channels of stereo
    reads -20.0 LUFS by ITU-R BS.1770. */
Channels makeSine (int channels, double sampleRate, double seconds, double peakDb);

/** Largest absolute sample difference over the common length and channels. */
float maxDifference (const Channels& a, const Channels& b);
} // namespace soundFiles
