// What one frame of the open editor costs on the message thread while the backdrop moves: the
// timer's tick, then the whole window painted as the Linux window peer paints it (its ARGB image
// cleared, then the editor and its children drawn into it at the screen's scale). Copying the
// image to the X server comes on top; `orvane editor --cpu` measures everything together. At the
// editor's 16 ms frame rate, 160 us per frame is 1 % of one core.
//   build/benchmarks/OrvaneBenchmarks --benchmark_filter=editorFrame

#include "editor/OrvaneAudioProcessorEditor.h"
#include "shell/OrvaneAudioProcessor.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace
{
/** Loud, pumping stereo material, so the compressor's reduction (and with it every cell of the
    backdrop) changes from one tick to the next. */
void playOneTick (OrvaneAudioProcessor& processor, juce::AudioBuffer<float>& block, int& position)
{
    constexpr double sampleRate = 48000.0;
    juce::MidiBuffer midi;
    for (int c = 0; c < block.getNumChannels(); ++c)
        for (int i = 0; i < block.getNumSamples(); ++i)
        {
            const double t = (position + i) / sampleRate;
            const double envelope = 0.5 + 0.5 * std::sin (2.0 * juce::MathConstants<double>::pi * 1.5 * t);
            block.setSample (c, i, (float) (0.9 * envelope * std::sin (2.0 * juce::MathConstants<double>::pi * (110.0 + 55.0 * c) * t)));
        }
    processor.processBlock (block, midi);
    position += block.getNumSamples();
}

void editorFrame (benchmark::State& state)
{
    // Per run, not static: it must end before the framework's own statics do.
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;
    const auto scale = (float) state.range (0);

    OrvaneAudioProcessor processor;
    processor.setPlayConfigDetails (2, 2, 48000.0, 768);
    processor.prepareToPlay (48000.0, 768);
    juce::AudioBuffer<float> block (2, 768);
    int position = 0;

    auto editor = std::make_unique<OrvaneAudioProcessorEditor> (processor);
    editor->setVisible (true);
    editor->stopTimer();
    juce::Image window (juce::Image::ARGB, juce::roundToInt (600.0f * scale), juce::roundToInt (158.0f * scale), true, juce::SoftwareImageType());

    for (auto _ : state)
    {
        state.PauseTiming();
        playOneTick (processor, block, position);
        state.ResumeTiming();

        editor->timerCallback();
        window.clear (window.getBounds());
        juce::Graphics g (window);
        g.addTransform (juce::AffineTransform::scale (scale));
        editor->paintEntireComponent (g, true);
        benchmark::DoNotOptimize (window.getPixelAt (0, 0));
    }

    editor.reset();
}
} // namespace

BENCHMARK (editorFrame)->Arg (1)->Arg (2)->Unit (benchmark::kMicrosecond);
