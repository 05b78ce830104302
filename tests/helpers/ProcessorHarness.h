/*
 * Runs the plug-in's processor the way a host would in a test. The constructor sets a mono or
 * stereo layout that is the same on input and output. prepare hands the processor its rate and
 * block size, and setParameter moves a parameter through the normalised 0..1 range with host
 * notification. run feeds a whole multi-channel signal through processBlock in consecutive blocks
 * and gathers the output. makeNoise supplies repeatable input for run from a fixed seed.
 */
#pragma once

#include "shell/OrvaneAudioProcessor.h"

#include <vector>

/** Drives an OrvaneAudioProcessor the way a host does: layout, preparation, blocks, parameters. */
struct ProcessorHarness
{
    explicit ProcessorHarness (int numChannels = 2)
    {
        /* Any count other than 1 gives stereo, so asking for 3 channels still builds a stereo
           layout. */
        const auto set = numChannels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (set);
        layout.outputBuses.add (set);
        processor.setBusesLayout (layout);
    }

    void prepare (double sampleRate, int blockSize)
    {
        /* The stored details and prepareToPlay both get the same rate and block size, as a host
           would pass them. */
        processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
        processor.prepareToPlay (sampleRate, blockSize);
    }

    void setParameter (const char* id, float plainValue)
    {
        /* The id must name an existing parameter, because the result is dereferenced without a
           check. */
        auto* parameter = processor.getParameters().getParameter (id);
        /* setValueNotifyingHost takes normalised values, which is why the plain value goes through
           convertTo0to1 first. */
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
    }

    /** Processes `input` (channels x samples) in blocks of `blockSize` and returns the output. */
    std::vector<std::vector<float>> run (const std::vector<std::vector<float>>& input, int blockSize)
    {
        const int channels = (int) input.size();
        /* The length comes from channel 0, so the input must not be empty and every channel must
           be at least that long. */
        const int total = (int) input[0].size();
        std::vector<std::vector<float>> output ((size_t) channels, std::vector<float> ((size_t) total));
        juce::AudioBuffer<float> buffer (channels, blockSize);
        juce::MidiBuffer midi;
        for (int start = 0; start < total; start += blockSize)
        {
            /* The last block may be short: 1000 samples in blocks of 256 give 256, 256, 256 and
               232. */
            const int length = std::min (blockSize, total - start);
            /* With avoidReallocating set, shrinking for a short last block keeps the memory. No
               content is kept or cleared because every sample is overwritten just below. */
            buffer.setSize (channels, length, false, false, true);
            for (int c = 0; c < channels; ++c)
                buffer.copyFrom (c, 0, input[(size_t) c].data() + start, length);
            /* The processor works in place, so after this call the buffer holds the output for
               these samples. */
            processor.processBlock (buffer, midi);
            for (int c = 0; c < channels; ++c)
                std::copy (buffer.getReadPointer (c), buffer.getReadPointer (c) + length, output[(size_t) c].begin() + start);
        }
        return output;
    }

    OrvaneAudioProcessor processor;
};

/** Deterministic white noise, channels x samples, in [-amplitude, amplitude]. */
inline std::vector<std::vector<float>> makeNoise (int channels, int samples, float amplitude, int seed)
{
    /* A fixed seed gives the same noise on every run. Channels draw one after another from one
       stream, so no two channels repeat each other. */
    juce::Random random (seed);
    std::vector<std::vector<float>> noise ((size_t) channels, std::vector<float> ((size_t) samples));
    for (auto& channel : noise)
        for (auto& x : channel)
            x = amplitude * (random.nextFloat() * 2.0f - 1.0f);
    return noise;
}
