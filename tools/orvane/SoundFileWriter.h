#pragma once

#include "PendingFile.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <sndfile.h>

#include <memory>
#include <vector>

/** Writes WAV, AIFF or FLAC through libsndfile, block by block, under a temporary name that
    becomes the target's only when everything was written (PendingFile). */
class SoundFileWriter
{
public:
    SoundFileWriter() = default;
    ~SoundFileWriter();

    /** The libsndfile format for the target's extension (.wav, .aif/.aiff, .flac) and `bits`
        (16, 24 or 32, 32 being float, WAV only; 0 for the default: 32-bit float WAV, 24-bit
        AIFF and FLAC); 0 with a one-line reason in `error` when there is none. */
    static int chooseFormat (const juce::File& target, int bits, juce::String& error);

    /** "WAV, 32-bit float" and the like. */
    static juce::String describeFormat (int format);

    /** Starts the temporary file beside `target` for about `expectedSamples` per channel (-1 when
        not known); false with the reason in `error`. */
    bool open (const juce::File& target, double sampleRate, int channels, int format, juce::int64 expectedSamples, juce::String& error);

    /** Appends `numSamples` of every channel of `audio`. Integer formats get TPDF dither at 16 bits
        and are clipped at full scale (counted in getClippedSamples). */
    bool write (const juce::AudioBuffer<float>& audio, int numSamples, juce::String& error);

    /** Finishes the file and moves it over the target. Without commit, the destructor removes it. */
    bool commit (juce::String& error);

    /** Samples (of all channels) that were over full scale for an integer format. */
    juce::int64 getClippedSamples() const { return clippedSamples; }

private:
    std::unique_ptr<PendingFile> pending;
    SNDFILE* handle = nullptr;
    int channelCount = 0, sampleFormat = 0;
    std::vector<float> interleaved;
    juce::Random ditherNoise{0x6f7276};
    juce::int64 clippedSamples = 0;

    JUCE_DECLARE_NON_COPYABLE (SoundFileWriter)
};
