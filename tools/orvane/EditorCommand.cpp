#include "EditorCommands.h"
#include "X11ErrorHandler.h"
#include "X11ScreenCapture.h"

#include "../host/HostedPlugin.h"
#include "../host/TestSignal.h"

#include <ctime>
#include <iostream>
#include <set>

// JUCE's own loops wait for the next message through this (declared the same way in JUCE's
// MessageManager); the timed loop it offers publicly polls every millisecond instead.
namespace juce::detail
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace commands
{
namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;
// Audio runs this long before the measured seconds begin (and a bypass asked for is set).
constexpr double settleSeconds = 0.5;

/** A plain desktop window around the hosted editor; its close button ends the session early. */
class HostWindow final : public juce::DocumentWindow
{
public:
    HostWindow() :
        juce::DocumentWindow ("Orvane", juce::Colours::black, juce::DocumentWindow::closeButton)
    {
        setUsingNativeTitleBar (true);
    }

    void closeButtonPressed() override { closeRequested = true; }

    bool closeRequested = false;
};

struct Options
{
    double seconds = 3.0;
    float scale = 1.0f;
    juce::String plugin, screenshot;
    bool checkPaint = false;
    bool cpu = false;
    bool bypass = false;
    bool silence = false;
};

/** CPU seconds of one POSIX clock: the calling thread's or the whole process's. */
double cpuSeconds (clockid_t clock)
{
    timespec now {};
    clock_gettime (clock, &now);
    return (double) now.tv_sec + (double) now.tv_nsec * 1.0e-9;
}

bool parse (const juce::StringArray& args, Options& options, juce::String& error)
{
    for (int i = 1; i < args.size(); ++i)
    {
        const auto& arg = args[i];
        if ((arg == "--seconds" || arg == "--scale" || arg == "--plugin" || arg == "--screenshot") && i + 1 >= args.size())
            return error = arg + " needs a value", false;

        if (arg == "--seconds")
        {
            options.seconds = args[++i].getDoubleValue();
            if (options.seconds < 0.1 || options.seconds > 3600.0)
                return error = "--seconds must be between 0.1 and 3600", false;
        }
        else if (arg == "--scale")
        {
            options.scale = (float) args[++i].getDoubleValue();
            if (options.scale < 1.0f || options.scale > 4.0f)
                return error = "--scale must be between 1 and 4", false;
        }
        else if (arg == "--plugin")
            options.plugin = args[++i];
        else if (arg == "--screenshot")
            options.screenshot = args[++i];
        else if (arg == "--check-paint")
            options.checkPaint = true;
        else if (arg == "--cpu")
            options.cpu = true;
        else if (arg == "--bypass")
            options.bypass = true;
        else if (arg == "--silence")
            options.silence = true;
        else
            return error = "unknown argument " + arg, false;
    }
    return true;
}

/** What the X server shows where the editor sits, as an image (invalid when it cannot be read). */
juce::Image captureFromScreen (juce::Rectangle<int> area)
{
    const auto pixels = x11ScreenCapture::capture (area.getX(), area.getY(), area.getWidth(), area.getHeight());
    if (pixels.empty())
        return {};

    juce::Image image (juce::Image::RGB, area.getWidth(), area.getHeight(), false);
    for (int y = 0; y < area.getHeight(); ++y)
        for (int x = 0; x < area.getWidth(); ++x)
            image.setPixelAt (x, y, juce::Colour (pixels[(size_t) (y * area.getWidth() + x)]));
    return image;
}

/** Distinct colours in an image: a window the plug-in never painted has one or two. */
int countColours (const juce::Image& image)
{
    std::set<juce::uint32> colours;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            colours.insert (image.getPixelAt (x, y).getARGB());
    return (int) colours.size();
}

/** Reads back the editor's area from the screen, optionally saves it, and tells whether it shows a
    painted window; false only when it could be read and is blank. */
bool checkScreen (juce::Component& editor, const Options& options)
{
    const auto image = captureFromScreen (editor.getScreenBounds());
    if (! image.isValid())
    {
        std::cout << "screen:     cannot read back the window's pixels\n";
        return ! options.checkPaint;
    }

    const auto colours = countColours (image);
    std::cout << "screen:     the editor's area shows " << colours << " colours" << (colours < 16 ? " (blank!)" : "") << "\n";

    if (options.screenshot.isNotEmpty())
    {
        const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (options.screenshot);
        file.deleteFile();
        juce::FileOutputStream stream (file);
        juce::PNGImageFormat png;
        if (stream.openedOk() && png.writeImageToStream (image, stream))
            std::cout << "screenshot: " << file.getFullPathName() << "\n";
        else
            std::cerr << "orvane: cannot write " << file.getFullPathName() << "\n";
    }
    return colours >= 16 || ! options.checkPaint;
}

/** Plays the test signal through the plug-in on a thread of its own, block by block at real-time
    pace, as a DAW's audio thread does, so the editor has loudness and gain reduction to show while
    the message thread is left to the window. Counts the CPU time it spends itself. */
class AudioThread final : public juce::Thread
{
public:
    AudioThread (juce::AudioPluginInstance& pluginToPlay, bool silence) :
        juce::Thread ("orvane audio"), plugin (pluginToPlay), signal (host::makeDefaultTestSignal (sampleRate, 8.0))
    {
        if (silence)
            signal.clear();
    }

    ~AudioThread() override { stopThread (2000); }

    void run() override
    {
        const auto cpuAtStart = cpuSeconds (CLOCK_THREAD_CPUTIME_ID);
        juce::AudioBuffer<float> block (2, blockSize);
        juce::MidiBuffer midi;
        int position = 0;
        juce::int64 samplesPlayed = 0;
        const auto start = juce::Time::getMillisecondCounterHiRes();

        while (! threadShouldExit())
        {
            const auto elapsedSeconds = (juce::Time::getMillisecondCounterHiRes() - start) * 0.001;
            while ((double) samplesPlayed < elapsedSeconds * sampleRate)
            {
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < blockSize; ++i)
                        block.setSample (c, i, signal.getSample (c, (position + i) % signal.getNumSamples()));
                plugin.processBlock (block, midi);
                position = (position + blockSize) % signal.getNumSamples();
                samplesPlayed += blockSize;
            }
            cpuUsed.store (cpuSeconds (CLOCK_THREAD_CPUTIME_ID) - cpuAtStart);

            // Sleep until the next block is due, as a sound card's callback would.
            const auto nextDueMs = (double) (samplesPlayed + 1) / sampleRate * 1000.0;
            wait (juce::jmax (1, (int) (nextDueMs - (juce::Time::getMillisecondCounterHiRes() - start))));
        }
    }

    /** The thread's CPU time in seconds, up to its latest wake-up. */
    double getCpuSecondsSoFar() const { return cpuUsed.load(); }

private:
    juce::AudioPluginInstance& plugin;
    juce::AudioBuffer<float> signal;
    std::atomic<double> cpuUsed { 0.0 };
};

/** Where the CPU went while the window was up: the process, the message thread (the editor's timer,
    painting and image transfer, plus this host's idle message loop) and the audio thread. */
struct CpuReport
{
    double wallSeconds = 0.0, processSeconds = 0.0, messageThreadSeconds = 0.0, audioThreadSeconds = 0.0;

    double messageThreadShare() const { return wallSeconds > 0.0 ? messageThreadSeconds / wallSeconds : 0.0; }

    /** Prints the shares of one core; `hostAlone`, when measured, is the host's own message loop
        without the editor, which the message thread's figure includes. */
    void print (const CpuReport* hostAlone) const
    {
        const auto percent = [] (double share) { return juce::String (100.0 * share, 1) + " %"; };
        const auto share = [this] (double seconds) { return seconds / wallSeconds; };
        std::cout << "cpu:        over " << juce::String (wallSeconds, 2) << " s: process " << juce::String (processSeconds, 3) << " s ("
                  << percent (share (processSeconds)) << " of one core)\n"
                  << "cpu:        message thread (editor) " << percent (messageThreadShare()) << ", audio thread "
                  << percent (share (audioThreadSeconds)) << ", other threads "
                  << percent (share (processSeconds - messageThreadSeconds - audioThreadSeconds)) << "\n";
        if (hostAlone != nullptr)
            std::cout << "cpu:        of which this host's own loop " << percent (hostAlone->messageThreadShare())
                      << " (its window empty, before the editor opened), the editor's own work "
                      << percent (messageThreadShare() - hostAlone->messageThreadShare()) << "\n";
    }
};

/** Runs the host's message loop for `seconds` or until the window is closed. As a DAW's loop does,
    it sleeps until a message arrives: a loop that polls every millisecond would spend more than
    the editor does and have it counted on the message thread. A tick of our own makes sure the
    loop looks at the clock at least every 50 ms. */
void runMessageLoop (HostWindow& window, double seconds)
{
    struct Tick final : juce::Timer
    {
        void timerCallback() override {}
    } tick;
    tick.startTimer (50);
    const auto start = juce::Time::getMillisecondCounterHiRes();
    while (! window.closeRequested && (juce::Time::getMillisecondCounterHiRes() - start) * 0.001 < seconds)
        juce::detail::dispatchNextMessageOnSystemQueue (false);
    tick.stopTimer();
}

/** Keeps the window up for `seconds` (or until it is closed) with audio running (the test signal
    or digital silence), and measures the CPU spent meanwhile. The plug-in's editor puts its
    controls back (Bypass off) once the first block after a preparation has been processed, so a
    bypass asked for is set after a moment of audio, as a producer would click it, and the
    measurement starts then. */
CpuReport run (juce::AudioPluginInstance& plugin, HostWindow& window, double seconds, const Options& options, juce::String& error)
{
    CpuReport report;
    AudioThread audio (plugin, options.silence);
    audio.startThread (juce::Thread::Priority::high);
    runMessageLoop (window, settleSeconds);
    if (options.bypass && ! host::setParameterFromText (plugin, "bypass", "1", error))
        return report;

    const auto processAtStart = cpuSeconds (CLOCK_PROCESS_CPUTIME_ID);
    const auto messageAtStart = cpuSeconds (CLOCK_THREAD_CPUTIME_ID);
    const auto audioAtStart = audio.getCpuSecondsSoFar();
    const auto start = juce::Time::getMillisecondCounterHiRes();
    runMessageLoop (window, seconds);

    report.wallSeconds = (juce::Time::getMillisecondCounterHiRes() - start) * 0.001;
    report.messageThreadSeconds = cpuSeconds (CLOCK_THREAD_CPUTIME_ID) - messageAtStart;
    report.processSeconds = cpuSeconds (CLOCK_PROCESS_CPUTIME_ID) - processAtStart;
    report.audioThreadSeconds = audio.getCpuSecondsSoFar() - audioAtStart;
    audio.stopThread (2000);
    return report;
}
} // namespace

/** The host's own share of the message thread, which the editor's figure includes: the same
    window at the editor's size around an empty component, audio playing, before the plug-in's
    editor exists (its timer starts with it). A DAW's loop has costs of its own like these; they are
    not the editor's. */
CpuReport measureHostAlone (juce::AudioPluginInstance& plugin, const Options& options, double seconds)
{
    juce::Component empty;
    empty.setSize (juce::roundToInt (600.0f * options.scale), juce::roundToInt (158.0f * options.scale));
    HostWindow window;
    window.setContentNonOwned (&empty, true);
    window.centreWithSize (window.getWidth(), window.getHeight());
    window.setVisible (true);
    host::pumpMessages (200);

    CpuReport report;
    AudioThread audio (plugin, options.silence);
    audio.startThread (juce::Thread::Priority::high);
    runMessageLoop (window, settleSeconds);

    const auto messageAtStart = cpuSeconds (CLOCK_THREAD_CPUTIME_ID);
    const auto start = juce::Time::getMillisecondCounterHiRes();
    runMessageLoop (window, seconds);
    report.wallSeconds = (juce::Time::getMillisecondCounterHiRes() - start) * 0.001;
    report.messageThreadSeconds = cpuSeconds (CLOCK_THREAD_CPUTIME_ID) - messageAtStart;
    audio.stopThread (2000);

    window.setVisible (false);
    window.clearContentComponent();
    return report;
}

int editor (const juce::StringArray& args)
{
    Options options;
    juce::String error;
    if (! parse (args, options, error))
        return std::cerr << "orvane: " << error << "\n", 2;

    x11ErrorHandler::install();
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        return std::cerr << "orvane: no display to open a window on; run it under X (xvfb-run -a orvane editor)\n", 1;

    const auto bundle = host::findBundle (options.plugin, error);
    if (bundle == juce::File())
        return std::cerr << "orvane: " << error << "\n", 1;

    auto loaded = host::loadPlugin (bundle, sampleRate, blockSize, error);
    if (loaded.instance == nullptr)
        return std::cerr << "orvane: " << error << "\n", 1;
    auto& plugin = *loaded.instance;

    juce::AudioProcessor::BusesLayout stereo;
    stereo.inputBuses.add (juce::AudioChannelSet::stereo());
    stereo.outputBuses.add (juce::AudioChannelSet::stereo());
    plugin.setBusesLayout (stereo);
    plugin.prepareToPlay (sampleRate, blockSize);
    host::pumpMessages (100);

    CpuReport hostAlone;
    if (options.cpu)
        hostAlone = measureHostAlone (plugin, options, juce::jmin (5.0, options.seconds));

    std::unique_ptr<juce::AudioProcessorEditor> pluginEditor (plugin.createEditorIfNeeded());
    if (pluginEditor == nullptr)
        return std::cerr << "orvane: the plug-in made no editor\n", 1;

    int exitCode = 0;
    {
        HostWindow window;
        // The host asks the plug-in to draw at this many physical pixels per point, as on a HiDPI screen.
        if (! juce::exactlyEqual (options.scale, 1.0f))
            pluginEditor->setScaleFactor (options.scale);
        window.setContentNonOwned (pluginEditor.get(), true);
        window.centreWithSize (window.getWidth(), window.getHeight());
        window.setVisible (true);
        host::pumpMessages (200);

        const auto size = pluginEditor->getBounds();
        std::cout << "editor:     " << size.getWidth() << " x " << size.getHeight() << " in a window of "
                  << window.getWidth() << " x " << window.getHeight() << (window.isOnDesktop() ? ", on the desktop" : ", NOT on the desktop") << "\n";
        const auto expectedWidth = juce::roundToInt (600.0f * options.scale), expectedHeight = juce::roundToInt (158.0f * options.scale);
        if (! window.isOnDesktop() || size.getWidth() != expectedWidth || size.getHeight() != expectedHeight)
        {
            std::cerr << "orvane: the editor did not open at " << expectedWidth << " x " << expectedHeight << " on the desktop\n";
            exitCode = 1;
        }

        if (exitCode == 0)
        {
            const auto cpu = run (plugin, window, options.seconds, options, error);
            if (error.isNotEmpty())
            {
                std::cerr << "orvane: " << error << "\n";
                exitCode = 1;
            }
            else if (options.cpu)
                cpu.print (&hostAlone);
            if (exitCode == 0 && ! checkScreen (*pluginEditor, options))
            {
                std::cerr << "orvane: the plug-in's window shows nothing\n";
                exitCode = 1;
            }
        }

        window.setVisible (false);
        window.clearContentComponent();
    }

    // The editor goes before the plug-in that made it, as in a DAW.
    pluginEditor.reset();
    host::pumpMessages (50);
    plugin.releaseResources();
    loaded.instance.reset();

    if (x11ErrorHandler::errorCount() > 0)
        std::cout << "x11:        " << x11ErrorHandler::errorCount() << " X error(s) ignored (usual without a window manager): "
                  << x11ErrorHandler::summariseErrors() << "\n";
    if (exitCode == 0)
        std::cout << "closed:     editor and plug-in released cleanly\n";
    return exitCode;
}
} // namespace commands
