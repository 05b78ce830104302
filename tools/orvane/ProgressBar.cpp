/*
 * Shows progress on stderr by rewriting one line after a carriage return, and only when stderr is
 * a terminal. It redraws only when the shown number changes. The destructor ends the line once
 * anything has been drawn.
 */
#include "ProgressBar.h"

#include <iostream>

#if JUCE_LINUX || JUCE_MAC
#include <unistd.h>
#endif

ProgressBar::ProgressBar (const juce::String& text, juce::int64 totalSamples, double rate) :
    label (text), total (totalSamples), sampleRate (rate), shown (stderrIsTerminal())
{
}

ProgressBar::~ProgressBar()
{
    if (shown && lastStep >= 0)
        std::cerr << "\n";
}

bool ProgressBar::stderrIsTerminal()
{
#if JUCE_LINUX || JUCE_MAC
    return isatty (STDERR_FILENO) != 0;
#else
    return false;
#endif
}

void ProgressBar::update (juce::int64 doneSamples)
{
    if (! shown)
        return;

    if (total <= 0)
    {
        // With no known total it counts whole seconds: 96000 samples at 48 kHz shows "8 s"...
        // 96000 / 48000 = 2, so it shows "2 s".
        const auto seconds = (int) ((double) doneSamples / sampleRate);
        if (seconds != lastStep)
            std::cerr << "\r" << label << " " << seconds << " s" << std::flush;
        lastStep = seconds;
        return;
    }

    const auto percent = (int) juce::jlimit<juce::int64> (0, 100, doneSamples * 100 / total);
    if (percent == lastStep)
        return;
    lastStep = percent;
    // A 40-cell bar: 40% fills 16 cells and leaves 24 dots.
    const int filled = percent * 40 / 100;
    std::cerr << "\r" << label << " [" << std::string ((size_t) filled, '#') << std::string ((size_t) (40 - filled), '.') << "] "
              << percent << "%" << std::flush;
}
