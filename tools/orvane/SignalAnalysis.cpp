/*
 * Accumulates measurements of one signal block by block: integrated loudness always, and for a
 * stereo signal also the loudness of an equal-channel fold-down and the correlation of its
 * channels. It then turns these figures into one-line texts. Whether the signal is stereo is fixed
 * in the constructor by whether the two optional meters are created. The fold-down getter,
 * correlation getter and the describe methods dereference those meters, so they apply only to
 * stereo signals. The fold-down reuses one scratch buffer across blocks.
 */
#include "SignalAnalysis.h"

#include <cmath>

SignalAnalysis::SignalAnalysis (int channels, double sampleRate) :
    loudness (channels, sampleRate)
{
    // Any count other than 2, including more channels, leaves the optional meters empty.
    if (channels != 2)
        return;
    foldDown.emplace (2, sampleRate);
    correlation.emplace (sampleRate);
}

void SignalAnalysis::add (const juce::AudioBuffer<float>& audio, int startSample, int numSamples)
{
    loudness.add (audio, startSample, numSamples);
    if (! isStereo())
        return;

    correlation->add (audio.getReadPointer (0, startSample), audio.getReadPointer (1, startSample), numSamples);

    // The fold-down is metered as two equal channels: a mono system plays it on both speakers,
    // so a signal that is the same in left and right loses nothing.
    foldDownBlock.setSize (2, numSamples, false, false, true);
    // Channel 0 becomes 0.5·L, then 0.5·L + 0.5·R. Channel 1 is then copied from it, so L = R =
    // 0.4 gives 0.4 on both, and L = -R gives 0. The setSize above reuses memory when a block is
    // shorter.
    foldDownBlock.copyFrom (0, 0, audio.getReadPointer (0, startSample), numSamples, 0.5f);
    foldDownBlock.addFrom (0, 0, audio, 1, startSample, numSamples, 0.5f);
    foldDownBlock.copyFrom (1, 0, foldDownBlock, 0, 0, numSamples);
    foldDown->add (foldDownBlock, 0, numSamples);
}

double SignalAnalysis::getMonoLossLu() const
{
    // Stereo silence is checked first, so a silent signal gives NaN even though its fold-down is
    // also non-finite. A finite stereo level with a non-finite fold-down means complete
    // cancellation. Example: -20 LUFS stereo and -23 LUFS mono give 3.
    const auto stereoLufs = loudness.getIntegratedLufs();
    const auto monoLufs = foldDown->getIntegratedLufs();
    if (! std::isfinite (stereoLufs))
        return std::nan ("");
    if (! std::isfinite (monoLufs))
        return HUGE_VAL;
    return stereoLufs - monoLufs;
}

juce::String SignalAnalysis::formatLoss (double lossLu)
{
    // getMonoLossLu produces only +inf here, for complete cancellation. A negative loss such as
    // -0.2 prints as "0.0 LU".
    if (std::isinf (lossLu))
        return "everything: the channels cancel";
    // Gating can leave the fold-down a hair louder than the stereo signal; that is no gain.
    return juce::String (std::max (0.0, lossLu), 1) + " LU";
}

juce::String SignalAnalysis::describeMono() const
{
    // NaN (silence) is tested before inf (cancellation), matching the order getMonoLossLu uses.
    const auto loss = getMonoLossLu();
    if (std::isnan (loss))
        return "silent";
    if (std::isinf (loss))
        return "silent in mono: the channels cancel";
    return R128Meter::format (foldDown->getIntegratedLufs()) + " in mono: loses " + formatLoss (loss);
}

juce::String SignalAnalysis::formatTime (double seconds)
{
    // Rounding to tenths once lets carries reach the minutes: 59.96 s becomes 600 tenths and
    // prints "1:00.0", not "0:60.0". 3723.4 s gives 37234 tenths, which prints "1:02:03.4".
    const auto tenths = (juce::int64) std::llround (seconds * 10.0);
    const auto hours = tenths / 36000, minutes = tenths / 600 % 60;
    // Padding to four characters turns "3.4" into "03.4".
    const auto secondsText = juce::String ((double) (tenths % 600) / 10.0, 1).paddedLeft ('0', 4);
    if (hours > 0)
        return juce::String (hours) + ":" + juce::String (minutes).paddedLeft ('0', 2) + ":" + secondsText;
    return juce::String (minutes) + ":" + secondsText;
}

juce::String SignalAnalysis::describeCorrelation() const
{
    // Dereferences the optional meter, so this is for stereo signals only.
    const auto& c = *correlation;
    auto text = "correlation " + PhaseCorrelation::format (c.getWholeCorrelation()) + " over the file";
    // A NaN lowest value means no full window was measured.
    if (std::isnan (c.getLowestCorrelation()))
        return text + " (too short or quiet for " + juce::String (PhaseCorrelation::windowSeconds * 1000.0, 0) + " ms windows)";
    return text + ", lowest " + PhaseCorrelation::format (c.getLowestCorrelation()) + " (" + juce::String (PhaseCorrelation::windowSeconds * 1000.0, 0) + " ms from " + formatTime (c.getLowestStartSeconds()) + "), below 0 for " + juce::String (c.getSecondsBelowZero(), 1) + " s";
}
