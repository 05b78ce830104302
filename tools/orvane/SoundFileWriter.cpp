#include "SoundFileWriter.h"

#include <unistd.h>

SoundFileWriter::~SoundFileWriter()
{
    if (handle != nullptr)
        sf_close (handle);
}

int SoundFileWriter::chooseFormat (const juce::File& target, int bits, juce::String& error)
{
    const auto extension = target.getFileExtension().toLowerCase();
    const auto container = extension == ".wav"                             ? SF_FORMAT_WAV
                           : (extension == ".aif" || extension == ".aiff") ? SF_FORMAT_AIFF
                           : extension == ".flac"                          ? SF_FORMAT_FLAC
                                                                           : 0;
    if (container == 0)
    {
        error = "cannot write " + target.getFileName() + ": the output is chosen by its extension, one of .wav, .aiff, .aif or .flac";
        return 0;
    }

    if (bits == 0)
        bits = container == SF_FORMAT_WAV ? 32 : 24;
    if (bits == 16)
        return container | SF_FORMAT_PCM_16;
    if (bits == 24)
        return container | SF_FORMAT_PCM_24;
    if (bits == 32 && container == SF_FORMAT_WAV)
        return container | SF_FORMAT_FLOAT;

    error = "cannot write " + target.getFileName() + " with " + juce::String (bits) + " bits: " + (container == SF_FORMAT_WAV ? "WAV takes --bits 16, 24 or 32 (float)" : "AIFF and FLAC take --bits 16 or 24");
    return 0;
}

juce::String SoundFileWriter::describeFormat (int format)
{
    const auto container = (format & SF_FORMAT_TYPEMASK) == SF_FORMAT_WAV    ? "WAV"
                           : (format & SF_FORMAT_TYPEMASK) == SF_FORMAT_AIFF ? "AIFF"
                                                                             : "FLAC";
    const auto subtype = (format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_16   ? "16-bit"
                         : (format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_24 ? "24-bit"
                                                                            : "32-bit float";
    return juce::String (container) + ", " + subtype;
}

bool SoundFileWriter::open (const juce::File& target, double sampleRate, int channels, int format, juce::int64 expectedSamples,
                            juce::String& error)
{
    pending = std::make_unique<PendingFile> (target);
    const auto descriptor = pending->createExclusive (error);
    if (descriptor < 0)
        return false;

    SF_INFO info{};
    info.samplerate = (int) sampleRate;
    info.channels = channels;
    // A WAV file ends at 4 GB (an hour and a half of 96 kHz stereo in float). When the output may
    // grow past that (or its length is not known), write RF64, which libsndfile turns back into a
    // WAV header (WAVE_FORMAT_EXTENSIBLE) at the end if the data stayed below.
    const auto bytesPerSample = (format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_16 ? 2 : (format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_24 ? 3
                                                                                                                                        : 4;
    const auto mayOutgrowWav = expectedSamples < 0 || expectedSamples * channels * bytesPerSample > 0xffff0000LL;
    const auto isWav = (format & SF_FORMAT_TYPEMASK) == SF_FORMAT_WAV && mayOutgrowWav;
    info.format = isWav ? (SF_FORMAT_RF64 | (format & SF_FORMAT_SUBMASK)) : format;
    handle = sf_open_fd (descriptor, SFM_WRITE, &info, SF_TRUE);
    if (handle == nullptr)
    {
        ::close (descriptor);
        error = "cannot write " + target.getFullPathName() + " as " + describeFormat (format) + " at " + juce::String (sampleRate) + " Hz: " + sf_strerror (nullptr);
        return false;
    }

    // Our own clipping comes first (and is counted); this keeps libsndfile's conversion from
    // wrapping a sample of exactly full scale round to the opposite sign.
    sf_command (handle, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    if (isWav)
        sf_command (handle, SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE);
    channelCount = channels;
    sampleFormat = format;
    return true;
}

bool SoundFileWriter::write (const juce::AudioBuffer<float>& audio, int numSamples, juce::String& error)
{
    const auto isInteger = (sampleFormat & SF_FORMAT_SUBMASK) != SF_FORMAT_FLOAT;
    // Triangular dither of one least significant bit keeps fades and reverb tails free of the
    // distortion plain rounding to 16 bits leaves; at 24 bits it would be far below any noise.
    const auto ditherStep = (sampleFormat & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_16 ? 1.0f / 32768.0f : 0.0f;

    interleaved.resize ((size_t) numSamples * (size_t) channelCount);
    for (int c = 0; c < channelCount; ++c)
    {
        const auto* in = audio.getReadPointer (c);
        for (int i = 0; i < numSamples; ++i)
        {
            auto value = in[i];
            if (ditherStep > 0.0f)
                value += (ditherNoise.nextFloat() - ditherNoise.nextFloat()) * ditherStep;
            if (isInteger && std::abs (value) > 1.0f)
            {
                ++clippedSamples;
                value = juce::jlimit (-1.0f, 1.0f, value);
            }
            interleaved[(size_t) i * (size_t) channelCount + (size_t) c] = value;
        }
    }

    if (sf_writef_float (handle, interleaved.data(), numSamples) != numSamples)
    {
        error = "writing " + pending->getTarget().getFullPathName() + " failed: " + sf_strerror (handle);
        return false;
    }
    return true;
}

bool SoundFileWriter::commit (juce::String& error)
{
    // Closing writes the final header (and FLAC's last frame): its errors surface only here.
    sf_write_sync (handle);
    const auto failure = sf_error (handle);
    const auto closed = sf_close (handle);
    handle = nullptr;
    if (failure != SF_ERR_NO_ERROR || closed != 0)
    {
        error = "writing " + pending->getTarget().getFullPathName() + " failed: " + sf_error_number (failure != 0 ? failure : closed);
        return false;
    }
    return pending->commit (error);
}
