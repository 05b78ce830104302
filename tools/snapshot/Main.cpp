// orvane-snapshot: renders the plug-in's editor into a PNG as it looks after a few seconds of the
// built-in test signal. The processor runs in this process (a hosted VST3 editor is a native
// window embedding, which cannot be painted into an image), and the editor's 16 ms timer is driven
// from the audio's own clock, with a frame painted after every tick as a window repaints, so the
// same arguments give the same picture.
// `orvane snapshot ...` runs this program.

#include "editor/OrvaneAudioProcessorEditor.h"
#include "host/TestSignal.h"
#include "shell/OrvaneAudioProcessor.h"

#include <iostream>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;
constexpr int samplesPerTick = 768; // the editor's 16 ms at 48 kHz

struct Options
{
    juce::String output;
    bool bypass = false;
    bool silence = false;
    double seconds = 4.0;
    float scale = 1.0f;
};

void printUsage()
{
    std::cout << "usage: orvane snapshot <editor.png> [--bypass] [--silence] [--seconds <s>] [--scale <1..4>]\n"
                 "\n"
                 "Writes a PNG of the editor as it looks after <s> seconds (default 4) of the built-in test\n"
                 "signal (--silence: of digital silence); with --bypass the plug-in is bypassed a moment in.\n"
                 "--scale 2 renders at twice the size (the artwork is drawn for that).\n";
}

bool parse (const juce::StringArray& args, Options& options, juce::String& error)
{
    for (int i = 0; i < args.size(); ++i)
    {
        const auto& arg = args[i];
        if (arg == "--bypass")
            options.bypass = true;
        else if (arg == "--silence")
            options.silence = true;
        else if (arg == "--seconds" || arg == "--scale")
        {
            if (i + 1 >= args.size())
                return error = arg + " needs a value", false;
            const auto value = args[++i].getDoubleValue();
            if (arg == "--seconds")
            {
                if (value < 0.1 || value > 60.0)
                    return error = "--seconds must be between 0.1 and 60", false;
                options.seconds = value;
            }
            else
            {
                if (value < 1.0 || value > 4.0)
                    return error = "--scale must be between 1 and 4", false;
                options.scale = (float) value;
            }
        }
        else if (! arg.startsWith ("-") && options.output.isEmpty())
            options.output = arg;
        else
            return error = "unknown argument " + arg, false;
    }
    if (options.output.isEmpty())
        return error = "snapshot needs the name of the PNG to write", false;
    return true;
}

void setParameter (OrvaneAudioProcessor& processor, const char* id, float plainValue)
{
    auto* parameter = processor.getParameters().getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
}

/** Paints the editor into a scratch image, as the window's repaint after a tick does. */
void paintFrame (juce::AudioProcessorEditor& editor, juce::Image& frame, float scale)
{
    juce::Graphics g (frame);
    g.addTransform (juce::AffineTransform::scale (scale));
    editor.paintEntireComponent (g, true);
}

/** Runs the signal through the processor block by block and ticks the editor every 16 ms of audio,
    painting a frame after each tick as an open window does; returns the last frame, the picture a
    screen shows at that moment (one more paint could differ from it, were painting to move the
    editor's animation on). */
juce::Image play (OrvaneAudioProcessor& processor, juce::AudioProcessorEditor& editor, const Options& options)
{
    juce::Image frame (juce::Image::ARGB, juce::roundToInt ((float) editor.getWidth() * options.scale),
                       juce::roundToInt ((float) editor.getHeight() * options.scale), true);
    auto signal = host::makeDefaultTestSignal (sampleRate, options.seconds + 1.0);
    if (options.silence)
        signal.clear();
    const int total = (int) (options.seconds * sampleRate);
    const int bypassAt = (int) (juce::jmin (0.5, options.seconds * 0.5) * sampleRate);
    auto& timer = dynamic_cast<juce::Timer&> (editor);

    juce::AudioBuffer<float> block (2, blockSize);
    juce::MidiBuffer midi;
    int nextTick = samplesPerTick;
    for (int start = 0; start < total; start += blockSize)
    {
        const int length = juce::jmin (blockSize, total - start);
        block.setSize (2, length, false, false, true);
        for (int c = 0; c < 2; ++c)
            block.copyFrom (c, 0, signal, c, start, length);
        processor.processBlock (block, midi);

        for (; nextTick <= start + length; nextTick += samplesPerTick)
        {
            timer.timerCallback();
            // Deliver what the tick posted (the knobs' asynchronous updates) before going on.
            juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
            paintFrame (editor, frame, options.scale);
        }

        if (options.bypass && start < bypassAt && start + length >= bypassAt)
            setParameter (processor, "bypass", 1.0f);
    }
    return frame;
}
} // namespace

int main (int argc, char* argv[])
{
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));
    if (args.contains ("--help") || args.contains ("-h"))
        return printUsage(), 0;

    Options options;
    juce::String error;
    if (! parse (args, options, error))
    {
        std::cerr << "orvane: " << error << "\n";
        return 2;
    }

    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    OrvaneAudioProcessor processor;
    processor.setPlayConfigDetails (2, 2, sampleRate, blockSize);
    processor.prepareToPlay (sampleRate, blockSize);

    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditorIfNeeded());
    if (editor == nullptr)
        return std::cerr << "orvane snapshot: the plug-in made no editor\n", 1;
    editor->setVisible (true);
    // The audio's clock drives the ticks: the editor's own timer would add ticks of the wall clock.
    dynamic_cast<juce::Timer&> (*editor).stopTimer();

    const auto image = play (processor, *editor, options);
    const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (options.output);
    file.deleteFile();
    juce::FileOutputStream stream (file);
    juce::PNGImageFormat png;
    if (! stream.openedOk() || ! png.writeImageToStream (image, stream))
        return std::cerr << "orvane snapshot: cannot write " << file.getFullPathName() << "\n", 1;

    const auto& chain = processor.getSignalChain();
    std::cout << "wrote " << file.getFullPathName() << " (" << image.getWidth() << " x " << image.getHeight() << ") after "
              << juce::String (options.seconds, 1) << " s of " << (options.silence ? "silence" : "the test signal") << (options.bypass ? ", bypassed" : "") << "; loudness in "
              << juce::String (chain.getInputLoudness(), 1) << " LUFS, out " << juce::String (chain.getOutputLoudness(), 1) << " LUFS\n";

    editor.reset();
    processor.releaseResources();
    return 0;
}
