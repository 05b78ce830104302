/*
 * Writes and reads audio files through libsndfile and builds repeatable test signals for the tool
 * tests. `write` interleaves one vector per channel into the file block by block, and `read`
 * splits the frames back into one vector per channel. `makeMusic` and `makeSine` make the signals
 * the tests write. `maxDifference` compares two sets of channels over what they have in common.
 */
#include "SoundFiles.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <stdexcept>

namespace soundFiles
{
void write (const std::filesystem::path& path, int format, double sampleRate, const Channels& audio)
{
    SF_INFO info{};
    info.samplerate = (int) sampleRate;
    info.channels = (int) audio.size();
    info.format = format;
    auto* file = sf_open (path.c_str(), SFM_WRITE, &info);
    if (file == nullptr)
        throw std::runtime_error ("cannot write " + path.string() + ": " + sf_strerror (nullptr));

    // The length comes from the first channel, so `audio` must hold at least one channel, and
    // every other channel at least as many samples as the first.
    const auto length = audio.front().size();
    std::vector<float> interleaved;
    // Frames go out in blocks to keep the buffer bounded: 3 s at 48 kHz is 144000 frames, written
    // as 65536, 65536 and 12864.
    const size_t block = 65536;
    for (size_t start = 0; start < length; start += block)
    {
        const auto count = std::min (block, length - start);
        interleaved.resize (count * audio.size());
        for (size_t i = 0; i < count; ++i)
            for (size_t c = 0; c < audio.size(); ++c)
                interleaved[i * audio.size() + c] = audio[c][start + i];
        sf_writef_float (file, interleaved.data(), (sf_count_t) count);
    }
    sf_close (file);
}

Decoded read (const std::filesystem::path& path)
{
    Decoded decoded;
    SF_INFO info{};
    auto* file = sf_open (path.c_str(), SFM_READ, &info);
    // A file libsndfile cannot open gives a Decoded with format, channels and rate at 0 and no
    // channels.
    if (file == nullptr)
        return decoded;

    decoded.format = info.format;
    decoded.channels = info.channels;
    decoded.sampleRate = info.samplerate;
    decoded.audio.assign ((size_t) info.channels, {});
    std::vector<float> interleaved (4096 * (size_t) info.channels);
    for (;;)
    {
        // Reads up to 4096 frames per call until libsndfile returns no more frames.
        const auto got = sf_readf_float (file, interleaved.data(), 4096);
        if (got <= 0)
            break;
        for (sf_count_t i = 0; i < got; ++i)
            for (int c = 0; c < info.channels; ++c)
                decoded.audio[(size_t) c].push_back (interleaved[(size_t) i * (size_t) info.channels + (size_t) c]);
    }
    sf_close (file);
    return decoded;
}

Channels makeMusic (int channels, double sampleRate, double seconds)
{
    const auto length = (size_t) std::lround (seconds * sampleRate);
    Channels audio ((size_t) channels, std::vector<float> (length));
    // The fixed seed makes the bursts the same on every call with the same arguments.
    std::mt19937 random (12345);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
    const double twoPi = 6.283185307179586;
    const double chord[] = {220.0, 277.18, 329.63, 440.0};

    for (size_t i = 0; i < length; ++i)
    {
        const double t = (double) i / sampleRate;
        const double beat = std::fmod (t, 0.5);
        // The bass is 55 Hz for the first second of every two and 82.5 Hz for the second, and
        // decays anew every half-second beat.
        const double bass = 0.25 * std::sin (twoPi * (55.0 + 27.5 * (std::fmod (t, 2.0) > 1.0)) * t) * std::exp (-3.0 * beat);
        double pad = 0.0;
        for (const auto f : chord)
            pad += 0.05 * std::sin (twoPi * f * t + f);
        // The noise burst lasts the first 50 ms of each beat and ramps from 0.2 down to 0.
        const double burst = (beat < 0.05 ? 0.2 * (1.0 - beat / 0.05) : 0.0);
        for (size_t c = 0; c < audio.size(); ++c)
        {
            const double spread = c == 0 ? std::sin (twoPi * 0.2 * t) : std::cos (twoPi * 0.3 * t);
            // The generator is drawn once per channel per sample, so each channel gets its own
            // noise.
            audio[c][i] = (float) (bass + pad * (1.0 + 0.5 * spread) + burst * noise (random));
        }
    }
    return audio;
}

Channels makeSine (int channels, double sampleRate, double seconds, double peakDb)
{
    const auto length = (size_t) std::lround (seconds * sampleRate);
    // -20 dB gives an amplitude of 0.1.
    const auto amplitude = std::pow (10.0, peakDb / 20.0);
    Channels audio ((size_t) channels, std::vector<float> (length));
    for (size_t i = 0; i < length; ++i)
        for (auto& channel : audio)
            channel[i] = (float) (amplitude * std::sin (6.283185307179586 * 1000.0 * (double) i / sampleRate));
    return audio;
}

float maxDifference (const Channels& a, const Channels& b)
{
    float largest = 0.0f;
    // Channels or samples that only one side has are ignored, so empty inputs give 0.
    for (size_t c = 0; c < std::min (a.size(), b.size()); ++c)
        for (size_t i = 0; i < std::min (a[c].size(), b[c].size()); ++i)
            largest = std::max (largest, std::abs (a[c][i] - b[c][i]));
    return largest;
}
} // namespace soundFiles
