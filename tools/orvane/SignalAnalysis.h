#pragma once

#include "PhaseCorrelation.h"
#include "R128Meter.h"

#include <optional>

/** What the command line measures of one signal, fed block by block in constant memory: its
    loudness (EBU R128) and, for stereo, the loudness of its mono fold-down and the phase
    correlation of its channels, the two figures that tell whether it survives mono. */
class SignalAnalysis
{
public:
    SignalAnalysis (int channels, double sampleRate);

    /** Adds `numSamples` of every channel of `audio` (this signal's channel count) from `startSample` on. */
    void add (const juce::AudioBuffer<float>& audio, int startSample, int numSamples);

    bool isStereo() const { return foldDown.has_value(); }

    const R128Meter& getLoudness() const { return loudness; }

    /** The mono fold-down (L+R)/2 as a mono system plays it, on both loudspeakers: as loud as the
        stereo signal when both channels are the same, silent when one is the other inverted.
        Stereo only. */
    const R128Meter& getFoldDown() const { return *foldDown; }
    const PhaseCorrelation& getCorrelation() const { return *correlation; }

    /** How much quieter the fold-down is than the stereo signal, integrated, in LU: 0 for a
        mono-compatible signal, about 3 for unrelated channels, +inf when it cancels completely,
        NaN when the signal is silent. */
    double getMonoLossLu() const;

    /** "-13.4 LUFS in mono: loses 0.5 LU", or what stands in for it when the fold-down cancels
        or the signal is silent. */
    juce::String describeMono() const;

    /** "correlation +0.78 over the file, lowest +0.21 (400 ms from 1:02.3), below 0 for 0.0 s". */
    juce::String describeCorrelation() const;

    /** "1:02.3" (hours only for material that long). */
    static juce::String formatTime (double seconds);

    /** A loss in LU with one decimal, "0.3 LU", or the words for complete cancellation. */
    static juce::String formatLoss (double lossLu);

private:
    R128Meter loudness;
    std::optional<R128Meter> foldDown;
    std::optional<PhaseCorrelation> correlation;
    juce::AudioBuffer<float> foldDownBlock;

    JUCE_DECLARE_NON_COPYABLE (SignalAnalysis)
};
