#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>

/** Running a hosted plug-in over a stream of any length with its latency taken out. */
namespace host
{
/** Writes up to `maxSamples` further input samples into every channel of `block`, from sample
    `startSample` on, and returns how many; 0 once the input is exhausted, -1 when it failed. */
using BlockSource = std::function<int (juce::AudioBuffer<float>& block, int startSample, int maxSamples)>;

/** Takes the next `numSamples` aligned samples: `input` and the plug-in's `output` for the same
    positions of the stream, both starting at sample 0. Returns false to stop the render. */
using AlignedSink = std::function<bool (const juce::AudioBuffer<float>& input, const juce::AudioBuffer<float>& output, int numSamples)>;

/** Runs a plug-in, prepared for `channels` and `blockSize`, over everything `source` delivers and
    hands `sink` its output aligned with the input: the first `latencySamples` of output are left
    out and the plug-in is fed that much silence after the input, so the output is exactly as
    long as the input. Holds a few blocks and the latency in memory, whatever the length.
    Returns the number of samples delivered, or -1 when the source failed or the sink stopped. */
juce::int64 renderAligned (juce::AudioProcessor& plugin, int channels, int blockSize, int latencySamples,
                           const BlockSource& source, const AlignedSink& sink);

/** renderAligned over a buffer in memory; the aligned output, or an empty buffer when the
    plug-in could not run. For short measurement signals. */
juce::AudioBuffer<float> renderAligned (juce::AudioProcessor& plugin, const juce::AudioBuffer<float>& input, int blockSize, int latencySamples);
} // namespace host
