// Per-block cost of the whole chain as a host drives it, and of each stage alone.
// The real-time factor counter is seconds of audio processed per second of CPU time:
// above 1 the plug-in keeps up, and e.g. 50 means it needs 2 % of one core. Stage timings
// include refilling the block with noise (a copy, negligible next to any stage).
//
//   build/benchmarks/OrvaneBenchmarks --benchmark_min_time=2

#include "shell/OrvaneAudioProcessor.h"
#include "dsp/BandPassDesigner.h"
#include "dsp/DynamicsEngine.h"
#include "dsp/LevelEqualiser.h"
#include "dsp/TapNetwork.h"
#include "metering/LoudnessMeter.h"

#include <benchmark/benchmark.h>

namespace
{
void fillNoise (juce::AudioBuffer<float>& buffer, juce::Random& random)
{
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample (c, i, 0.3f * (random.nextFloat() * 2.0f - 1.0f));
}

void reportRealTimeFactor (benchmark::State& state, double sampleRate, int blockSize)
{
    state.counters["realtime"] = benchmark::Counter ((double) blockSize / sampleRate, benchmark::Counter::kIsIterationInvariantRate);
}

void wholeChain (benchmark::State& state)
{
    const juce::ScopedNoDenormals noDenormals;
    const double sampleRate = (double) state.range (0);
    const int blockSize = (int) state.range (1);
    juce::ScopedJuceInitialiser_GUI juce;
    OrvaneAudioProcessor processor;
    processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
    processor.prepareToPlay (sampleRate, blockSize);

    juce::AudioBuffer<float> source (2, blockSize * 64), block (2, blockSize);
    juce::Random random (1);
    fillNoise (source, random);
    juce::MidiBuffer midi;
    int position = 0;
    for (auto _ : state)
    {
        for (int c = 0; c < 2; ++c)
            block.copyFrom (c, 0, source, c, position * blockSize, blockSize);
        position = (position + 1) % 64;
        processor.processBlock (block, midi);
        benchmark::DoNotOptimize (block.getReadPointer (0));
    }
    reportRealTimeFactor (state, sampleRate, blockSize);
}

/** Times one stage on fresh noise every block (stages that work in place would otherwise feed
    on their own output), with denormals flushed as the processor does. */
template <typename Stage>
void stage (benchmark::State& state, Stage&& runStage)
{
    const juce::ScopedNoDenormals noDenormals;
    const double sampleRate = (double) state.range (0);
    const int blockSize = (int) state.range (1);
    juce::AudioBuffer<float> block (2, blockSize);
    runStage (state, sampleRate, blockSize, block);
    reportRealTimeFactor (state, sampleRate, blockSize);
}

/** Refills the block with the next stretch of a fixed noise signal. */
class NoiseSource
{
public:
    explicit NoiseSource (int blockSize) : source (2, blockSize * 64), size (blockSize)
    {
        juce::Random random (2);
        fillNoise (source, random);
    }

    void next (juce::AudioBuffer<float>& block)
    {
        for (int c = 0; c < 2; ++c)
            block.copyFrom (c, 0, source, c, position * size, size);
        position = (position + 1) % 64;
    }

private:
    juce::AudioBuffer<float> source;
    int size;
    int position = 0;
};

void taps (benchmark::State& state)
{
    stage (state, [] (benchmark::State& s, double rate, int size, juce::AudioBuffer<float>& block) {
        dsp::TapNetwork network;
        network.prepare ({ rate, (juce::uint32) size, 2 });
        juce::AudioBuffer<float> wet (2, size);
        juce::dsp::AudioBlock<const float> in (block);
        juce::dsp::AudioBlock<float> out (wet);
        NoiseSource noise (size);
        for (auto _ : s)
        {
            noise.next (block);
            network.process (in, out);
            benchmark::DoNotOptimize (wet.getReadPointer (0));
        }
    });
}

void equaliser (benchmark::State& state)
{
    stage (state, [] (benchmark::State& s, double rate, int size, juce::AudioBuffer<float>& block) {
        dsp::LevelEqualiser eq;
        eq.prepare ({ rate, (juce::uint32) size, 2 });
        eq.setLevelDb (-24.0f);
        NoiseSource noise (size);
        for (auto _ : s)
        {
            noise.next (block);
            juce::dsp::AudioBlock<float> b (block);
            eq.process (b);
            benchmark::DoNotOptimize (block.getReadPointer (0));
        }
    });
}
void convolution (benchmark::State& state)
{
    stage (state, [] (benchmark::State& s, double rate, int size, juce::AudioBuffer<float>& block) {
        juce::dsp::Convolution convolver;
        const juce::dsp::ProcessSpec spec { rate, (juce::uint32) size, 2 };
        convolver.prepare (spec);
        dsp::BandPassDesigner designer;
        designer.design (rate);
        convolver.loadImpulseResponse (designer.takeImpulseResponse(), rate, juce::dsp::Convolution::Stereo::no,
                                       juce::dsp::Convolution::Trim::no, juce::dsp::Convolution::Normalise::no);
        convolver.prepare (spec);
        NoiseSource noise (size);
        for (auto _ : s)
        {
            noise.next (block);
            juce::dsp::AudioBlock<float> b (block);
            convolver.process (juce::dsp::ProcessContextReplacing<float> (b));
            benchmark::DoNotOptimize (block.getReadPointer (0));
        }
    });
}

template <typename RunStage>
void dynamicsStage (benchmark::State& state, RunStage&& runStage)
{
    stage (state, [&] (benchmark::State& s, double rate, int size, juce::AudioBuffer<float>& block) {
        dsp::DynamicsEngine engine;
        engine.prepare (rate, size, 2);
        engine.applyOperatingPoint();
        engine.setTimeCoefficient (dsp::SignalChain::timeCoefficientFor (62.0f, rate));
        NoiseSource noise (size);
        for (auto _ : s)
        {
            noise.next (block);
            runStage (engine, block);
            benchmark::DoNotOptimize (block.getReadPointer (0));
        }
    });
}

void compressor (benchmark::State& state)
{
    dynamicsStage (state, [] (dsp::DynamicsEngine& engine, juce::AudioBuffer<float>& work) { engine.runCompressorStage (work); });
}

void saturator (benchmark::State& state)
{
    dynamicsStage (state, [] (dsp::DynamicsEngine& engine, juce::AudioBuffer<float>& work) { engine.runSaturatorStage (work); });
}

void meter (benchmark::State& state)
{
    stage (state, [] (benchmark::State& s, double rate, int size, juce::AudioBuffer<float>& block) {
        metering::LoudnessMeter loudnessMatcher;
        loudnessMatcher.prepare (2, size, rate, 8.0f, 0.0f, -1.0f, 0.1f);
        NoiseSource noise (size);
        for (auto _ : s)
        {
            noise.next (block);
            loudnessMatcher.measureInputLoudness (block);
            loudnessMatcher.applyGain (block);
            loudnessMatcher.measureOutputLoudness (block);
            loudnessMatcher.updateMatchGain (size);
            benchmark::DoNotOptimize (block.getReadPointer (0));
        }
    });
}
} // namespace

#define ORVANE_RATES_AND_BLOCKS Args ({ 48000, 64 })->Args ({ 48000, 512 })->Args ({ 96000, 512 })

BENCHMARK (wholeChain)->ORVANE_RATES_AND_BLOCKS;
BENCHMARK (taps)->ORVANE_RATES_AND_BLOCKS;
BENCHMARK (convolution)->ORVANE_RATES_AND_BLOCKS;
BENCHMARK (compressor)->ORVANE_RATES_AND_BLOCKS;
BENCHMARK (saturator)->ORVANE_RATES_AND_BLOCKS;
BENCHMARK (equaliser)->ORVANE_RATES_AND_BLOCKS;
BENCHMARK (meter)->ORVANE_RATES_AND_BLOCKS;

BENCHMARK_MAIN();
