#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <sndfile.h>

#include <vector>

/** Reads any audio file libsndfile decodes (WAV, AIFF, FLAC, Ogg Vorbis, Opus, MP3, ...) block by
    block, and tells a complete file from one that ends before the audio its header announces. */
class SoundFileReader
{
public:
    SoundFileReader() = default;
    ~SoundFileReader();

    /** Opens `file`; false with a one-line reason in `error` when it is missing, not audio, or
        visibly cut short already in its header. */
    bool open (const juce::File& file, juce::String& error);

    int getNumChannels() const { return info.channels; }
    double getSampleRate() const { return (double) info.samplerate; }

    /** The length the file announces, in samples per channel, or -1 when it does not say. */
    juce::int64 getAnnouncedLength() const;

    /** The container and sample format, e.g. "FLAC, 24-bit". */
    juce::String describeFormat() const;

    /** Reads up to `numSamples` into every channel of `destination` from `startSample` on (the
        buffer has exactly this file's channel count); returns how many, 0 at the end and -1 when
        decoding failed. */
    int read (juce::AudioBuffer<float>& destination, int startSample, int numSamples);

    /** After reading to the end: empty when the whole announced audio was there, otherwise why not
        (truncated, decoding error), as one line. */
    juce::String findIncompleteness() const;

private:
    juce::String findTruncationInLog() const;

    juce::File source;
    SNDFILE* handle = nullptr;
    SF_INFO info{};
    std::vector<float> interleaved;
    juce::int64 samplesRead = 0;

    JUCE_DECLARE_NON_COPYABLE (SoundFileReader)
};
