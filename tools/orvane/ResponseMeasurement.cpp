/*
 * Loads a fresh plug-in instance, sets its parameters, prepares it, then streams settling and
 * measured pink noise through an aligned render. Two callbacks share counters with the render. The
 * source stops at settle plus measure samples, and the sink copies only the samples past the
 * settle count into fixed-size input and output buffers. Both kept stretches are split into mid
 * and side, and each input/output pair goes to its own TransferFunctionEstimator for banded
 * curves.
 */
#include "ResponseMeasurement.h"

#include "../host/AlignedRender.h"
#include "../host/HostedPlugin.h"
#include "InterruptionGuard.h"

#include <cmath>

namespace
{
constexpr int fftOrder = 14; // 16384-sample frames: 2.9 Hz bins at 48 kHz, fine enough for 1/12 octave at 40 Hz
constexpr double lowestHz = 20.0, highestHz = 20000.0;
constexpr int bandsPerOctave = 12;

/** Mid = (L + R) / 2 and side = (L - R) / 2, as the plug-in codes them, over [start, start + length). */
void toMidSide (const juce::AudioBuffer<float>& stereo, int start, int length, std::vector<float>& mid, std::vector<float>& side)
{
    // Resizing rather than reserving lets the loop write by index; a length of 0 leaves both
    // vectors empty.
    mid.resize ((size_t) length);
    side.resize ((size_t) length);
    const auto* left = stereo.getReadPointer (0, start);
    const auto* right = stereo.getReadPointer (1, start);
    for (int i = 0; i < length; ++i)
    {
        // Halving keeps both components on the scale of one channel: L = R = 0.5 gives mid 0.5 and
        // side 0, and L = -R = 0.5 gives mid 0 and side 0.5.
        mid[(size_t) i] = 0.5f * (left[i] + right[i]);
        side[(size_t) i] = 0.5f * (left[i] - right[i]);
    }
}
} // namespace

bool ResponseMeasurement::measure (const juce::File& bundle, float levelDb, const Settings& settings, Curves& result, juce::String& error)
{
    auto loaded = host::loadPlugin (bundle, settings.sampleRate, settings.blockSize, error);
    // `error` is left as loadPlugin set it.
    if (loaded.instance == nullptr)
        return false;
    auto& plugin = *loaded.instance;

    // The level is written with one decimal, so -12.34 becomes "-12.3". If setting the level
    // fails, `time` is not tried. An empty timeText skips `time` entirely.
    if (! host::setParameterFromText (plugin, "level", juce::String (levelDb, 1), error) || (settings.timeText.isNotEmpty() && ! host::setParameterFromText (plugin, "time", settings.timeText, error)))
        return false;

    const auto latency = host::prepareForRendering (plugin, 2, settings.sampleRate, settings.blockSize, error);
    // A negative value reports failure; otherwise the latency is handed to renderAligned for
    // alignment.
    if (latency < 0)
        return false;

    // The settling part streams through; only the measured part is kept.
    const auto settleSamples = (juce::int64) std::llround (settings.settleSeconds * settings.sampleRate);
    // At 48 kHz, 120 s of settling is 5,760,000 samples and 20 s measured is 960,000. Only the
    // latter is allocated, so memory does not grow with the settle time.
    const auto length = (int) std::lround (settings.measureSeconds * settings.sampleRate);
    const auto totalSamples = settleSamples + length;
    juce::AudioBuffer<float> input (2, length), output (2, length);
    PinkNoise noise (2, settings.noiseRmsDb);
    juce::int64 generated = 0, received = 0;

    const auto source = [&] (juce::AudioBuffer<float>& block, int startSample, int maxSamples)
    {
        // The last call is clipped to what remains: with 6,720,000 in total and 6,719,800
        // generated, a request for 512 yields 200, and later calls yield 0.
        const auto count = (int) std::min<juce::int64> (maxSamples, totalSamples - generated);
        noise.generate (block, startSample, count);
        generated += count;
        return count;
    };
    const auto keepMeasuredPart = [&] (const juce::AudioBuffer<float>& in, const juce::AudioBuffer<float>& out, int numSamples)
    {
        // `received` counts every sample of the whole render. The kept index runs from 0 to length
        // - 1 as long as no more than totalSamples arrive.
        for (int i = 0; i < numSamples; ++i, ++received)
            if (received >= settleSamples)
                for (int c = 0; c < 2; ++c)
                {
                    input.setSample (c, (int) (received - settleSamples), in.getSample (c, i));
                    output.setSample (c, (int) (received - settleSamples), out.getSample (c, i));
                }
        // Returns false once an interruption has been signalled.
        return ! InterruptionGuard::wasInterrupted();
    };
    const auto rendered = host::renderAligned (plugin, 2, settings.blockSize, latency, source, keepMeasuredPart);
    // Released right after the render, before the outcome is checked, so it happens on both paths.
    plugin.releaseResources();
    if (rendered != totalSamples)
        return error = InterruptionGuard::wasInterrupted() ? "interrupted; nothing was written" : "the plug-in did not render the measurement signal", false;

    std::vector<float> inputMid, inputSide, outputMid, outputSide;
    toMidSide (input, 0, length, inputMid, inputSide);
    toMidSide (output, 0, length, outputMid, outputSide);

    TransferFunctionEstimator mid (fftOrder, settings.sampleRate), side (fftOrder, settings.sampleRate);
    mid.add (inputMid.data(), outputMid.data(), length);
    side.add (inputSide.data(), outputSide.data(), length);
    // Both estimators got the same length, so checking mid covers side. Fewer than 16384 samples
    // (2^fftOrder) give no frame.
    if (mid.getNumFrames() == 0)
        return error = "the measurement is too short for one analysis frame", false;

    // Nothing is written to `result` until every check has passed, so a failed measurement leaves
    // it as it was.
    result.levelDb = levelDb;
    result.mid = mid.getBands (lowestHz, highestHz, bandsPerOctave);
    result.side = side.getBands (lowestHz, highestHz, bandsPerOctave);
    return true;
}
