// Per-block cost of the whole chain as a host drives it, and of each stage alone: the plug-in's
// chain (Fast) and the reference chain kept in tests/reference (Reference), side by side in one
// run. The real-time factor counter is seconds of audio processed per second of CPU time: above
// 1 the chain keeps up, and e.g. 50 means it needs 2 % of one core. Stage timings include
// refilling the block with noise (a copy, negligible next to any stage).
//
// The machines this runs on are shared: interleave the runs and compare medians, e.g.
//   build/benchmarks/OrvaneBenchmarks --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true \
//       --benchmark_report_aggregates_only=true --benchmark_min_time=0.5

#include "shell/OrvaneAudioProcessor.h"
#include "dsp/BandPassDesigner.h"
#include "dsp/DynamicsEngine.h"
#include "dsp/FftConvolution.h"
#include "dsp/LevelEqualiser.h"
#include "dsp/TapNetwork.h"
#include "dsp/common/BlockKernels.h"
#include "FirFilter.h"
#include "metering/LoudnessMeter.h"

#include "reference/SignalChain.h"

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

/** Refills the block with the next stretch of a fixed noise signal (stages that work in place
    would otherwise feed on their own output). */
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

/** Times one stage on fresh noise every block, with denormals flushed as the processor does. */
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

template <typename Process>
void timeBlocks (benchmark::State& state, int blockSize, juce::AudioBuffer<float>& block, Process&& process)
{
    NoiseSource noise (blockSize);
    for (auto _ : state)
    {
        noise.next (block);
        process (block);
        benchmark::DoNotOptimize (block.getReadPointer (0));
    }
}

void wholeChainFast (benchmark::State& state)
{
    stage (state, [] (benchmark::State& s, double rate, int size, juce::AudioBuffer<float>& block) {
        juce::ScopedJuceInitialiser_GUI juce;
        OrvaneAudioProcessor processor;
        processor.setRateAndBufferSizeDetails (rate, size);
        processor.prepareToPlay (rate, size);
        juce::MidiBuffer midi;
        timeBlocks (s, size, block, [&] (juce::AudioBuffer<float>& b) { processor.processBlock (b, midi); });
    });
}

void wholeChainReference (benchmark::State& state)
{
    stage (state, [] (benchmark::State& s, double rate, int size, juce::AudioBuffer<float>& block) {
        reference::dsp::SignalChain chain;
        const reference::dsp::ParameterValues values;
        chain.prepare (rate, size, 2, values);
        timeBlocks (s, size, block, [&] (juce::AudioBuffer<float>& b) { chain.process (b, values); });
    });
}

/** The one filter the chain's wet path runs: the tap network's response convolved with the
    band-pass (the chain also moves the taps' centre by a fraction of a sample to align the
    latency, which changes neither the length nor the cost). */
std::vector<float> wetResponseAt (double rate, int size)
{
    dsp::TapNetwork taps;
    taps.prepare ({ rate, (juce::uint32) size, 2 });
    dsp::BandPassDesigner bandPass;
    bandPass.design (rate);
    const auto& band = bandPass.getImpulseResponse();
    const auto& tapResponse = taps.getImpulseResponse();
    std::vector<double> combined (tapResponse.size() + (size_t) band.getNumSamples() - 1, 0.0);
    for (size_t i = 0; i < tapResponse.size(); ++i)
        for (int k = 0; k < band.getNumSamples(); ++k)
            combined[i + (size_t) k] += tapResponse[i] * (double) band.getSample (0, k);
    return { combined.begin(), combined.end() };
}

/** The wet path's linear part: the tap network and the band-pass as one FIR filter. */
void wetFilterFast (benchmark::State& state)
{
    stage (state, [] (benchmark::State& s, double rate, int size, juce::AudioBuffer<float>& block) {
        const auto response = wetResponseAt (rate, size);
        dsp::FirFilter filter;
        filter.prepare ({ rate, (juce::uint32) size, 2 });
        filter.setImpulseResponse (response.data(), (int) response.size());
        juce::AudioBuffer<float> wet (2, size);
        timeBlocks (s, size, block, [&] (juce::AudioBuffer<float>& b) {
            filter.process (juce::dsp::AudioBlock<const float> (b), juce::dsp::AudioBlock<float> (wet));
        });
    });
}

/** The same through partitioned FFTs (partitions of the block size, at least 64 samples). */
void wetFilterFft (benchmark::State& state)
{
    stage (state, [] (benchmark::State& s, double rate, int size, juce::AudioBuffer<float>& block) {
        const auto response = wetResponseAt (rate, size);
        dsp::FftConvolution convolution;
        convolution.prepare ({ rate, (juce::uint32) size, 2 }, std::max (64, size));
        convolution.setImpulseResponse (response.data(), (int) response.size());
        juce::AudioBuffer<float> wet (2, size);
        timeBlocks (s, size, block, [&] (juce::AudioBuffer<float>& b) {
            convolution.process (juce::dsp::AudioBlock<const float> (b), juce::dsp::AudioBlock<float> (wet));
        });
    });
}

/** The same in the reference: twenty Thiran delay lines, then the framework's FFT convolution. */
void wetFilterReference (benchmark::State& state)
{
    stage (state, [] (benchmark::State& s, double rate, int size, juce::AudioBuffer<float>& block) {
        const juce::dsp::ProcessSpec spec { rate, (juce::uint32) size, 2 };
        reference::dsp::TapNetwork network;
        network.prepare (spec);
        juce::dsp::Convolution convolver;
        convolver.prepare (spec);
        reference::dsp::BandPassDesigner designer;
        designer.design (rate);
        convolver.loadImpulseResponse (designer.takeImpulseResponse(), rate, juce::dsp::Convolution::Stereo::no,
                                       juce::dsp::Convolution::Trim::no, juce::dsp::Convolution::Normalise::no);
        convolver.prepare (spec);
        juce::AudioBuffer<float> wet (2, size);
        timeBlocks (s, size, block, [&] (juce::AudioBuffer<float>& b) {
            juce::dsp::AudioBlock<float> out (wet);
            network.process (juce::dsp::AudioBlock<const float> (b), out);
            convolver.process (juce::dsp::ProcessContextReplacing<float> (out));
        });
    });
}

template <typename Engine, typename RunStage>
void dynamicsStage (benchmark::State& state, RunStage&& runStage)
{
    stage (state, [&] (benchmark::State& s, double rate, int size, juce::AudioBuffer<float>& block) {
        Engine engine;
        engine.prepare (juce::dsp::ProcessSpec { rate, (juce::uint32) size, 2 });
        engine.applyOperatingPoint();
        engine.setTimeCoefficient (dsp::SignalChain::timeCoefficientFor (62.0f, rate));
        timeBlocks (s, size, block, [&] (juce::AudioBuffer<float>& b) { runStage (engine, b); });
    });
}

void compressorFast (benchmark::State& state)
{
    dynamicsStage<dsp::DynamicsEngine> (state, [] (auto& engine, juce::AudioBuffer<float>& work) { engine.runCompressorStage (work); });
}

void compressorReference (benchmark::State& state)
{
    dynamicsStage<reference::dsp::DynamicsEngine> (state, [] (auto& engine, juce::AudioBuffer<float>& work) {
        engine.runCompressorStage (work);
    });
}

void saturatorFast (benchmark::State& state)
{
    dynamicsStage<dsp::DynamicsEngine> (state, [] (auto& engine, juce::AudioBuffer<float>& work) { engine.runSaturatorStage (work); });
}

void saturatorReference (benchmark::State& state)
{
    dynamicsStage<reference::dsp::DynamicsEngine> (state, [] (auto& engine, juce::AudioBuffer<float>& work) {
        engine.runSaturatorStage (work);
    });
}

template <typename Equaliser>
void equaliserStage (benchmark::State& state)
{
    stage (state, [] (benchmark::State& s, double rate, int size, juce::AudioBuffer<float>& block) {
        Equaliser eq;
        eq.prepare ({ rate, (juce::uint32) size, 2 });
        eq.setLevelDb (-24.0f);
        timeBlocks (s, size, block, [&] (juce::AudioBuffer<float>& b) { eq.process (juce::dsp::AudioBlock<float> (b)); });
    });
}

void equaliserFast (benchmark::State& state) { equaliserStage<dsp::LevelEqualiser> (state); }
void equaliserReference (benchmark::State& state) { equaliserStage<reference::dsp::LevelEqualiser> (state); }

/** The input/output loudness meter and trim, as the chain runs it every block. */
template <typename Meter>
void meterStage (benchmark::State& state)
{
    stage (state, [] (benchmark::State& s, double rate, int size, juce::AudioBuffer<float>& block) {
        Meter loudnessMatcher;
        loudnessMatcher.prepare (2, size, rate, 8.0f, 0.0f, -1.0f, 0.1f);
        timeBlocks (s, size, block, [&] (juce::AudioBuffer<float>& b) {
            loudnessMatcher.measureInputLoudness (b);
            loudnessMatcher.applyGain (b);
            loudnessMatcher.measureOutputLoudness (b);
            loudnessMatcher.updateMatchGain (size);
        });
    });
}

void meterFast (benchmark::State& state) { meterStage<metering::LoudnessMeter> (state); }
void meterReference (benchmark::State& state) { meterStage<reference::metering::LoudnessMeter> (state); }
} // namespace

#define ORVANE_RATES_AND_BLOCKS Args ({ 48000, 64 })->Args ({ 48000, 512 })->Args ({ 96000, 512 })->Args ({ 192000, 512 })

BENCHMARK (wholeChainFast)->ORVANE_RATES_AND_BLOCKS;
BENCHMARK (wholeChainReference)->ORVANE_RATES_AND_BLOCKS;
BENCHMARK (wetFilterFast)->ORVANE_RATES_AND_BLOCKS;
BENCHMARK (wetFilterFft)->ORVANE_RATES_AND_BLOCKS;
BENCHMARK (wetFilterReference)->ORVANE_RATES_AND_BLOCKS;
BENCHMARK (compressorFast)->ORVANE_RATES_AND_BLOCKS;
BENCHMARK (compressorReference)->ORVANE_RATES_AND_BLOCKS;
BENCHMARK (saturatorFast)->ORVANE_RATES_AND_BLOCKS;
BENCHMARK (saturatorReference)->ORVANE_RATES_AND_BLOCKS;
BENCHMARK (equaliserFast)->ORVANE_RATES_AND_BLOCKS;
BENCHMARK (equaliserReference)->ORVANE_RATES_AND_BLOCKS;
BENCHMARK (meterFast)->ORVANE_RATES_AND_BLOCKS;
BENCHMARK (meterReference)->ORVANE_RATES_AND_BLOCKS;

int main (int argc, char** argv)
{
    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    benchmark::AddCustomContext ("instruction set", dsp::simd::instructionSetName());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
