#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <ebur128.h>

#include <memory>
#include <vector>

/** Short-term and integrated loudness after ITU-R BS.1770 / EBU R128, by libebur128: the
    reference the plug-in's own meters are compared with. Fed block by block. */
class R128Meter
{
public:
    R128Meter (int channels, double sampleRate);
    ~R128Meter();

    /** Adds `numSamples` of every channel of `audio`, from `startSample` on. */
    void add (const juce::AudioBuffer<float>& audio, int startSample, int numSamples);

    /** Loudness of the last 3 s in LUFS; -inf while silent. */
    double getShortTermLufs() const;

    /** Gated loudness of everything added, in LUFS; -inf while silent. */
    double getIntegratedLufs() const;

    /** "-23.0 LUFS", or "-inf LUFS" for silence. */
    static juce::String format (double lufs);

private:
    struct StateDeleter
    {
        void operator() (ebur128_state* state) const;
    };
    std::unique_ptr<ebur128_state, StateDeleter> state;
    int channelCount;
    std::vector<float> interleaved;

    JUCE_DECLARE_NON_COPYABLE (R128Meter)
};
