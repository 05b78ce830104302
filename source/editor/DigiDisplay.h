#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** A small numeric readout: one line of cyan text in a bold monospaced face on a black box, with a
    faint sheen in its upper left corner and a one-pixel edge at each side. It has no logic of its
    own; the owner sets `text` and repaints it. Message thread only. */
class DigiDisplay final : public juce::Component
{
public:
    /** Makes the readout's own typeface from the embedded monospaced font; the text starts empty. */
    DigiDisplay();
    ~DigiDisplay() override;

    /** Black box, text centred at height 15, sheen square taken from the height, the two edges. */
    void paint (juce::Graphics& g) override;

    /** Nothing to lay out: painting follows the current bounds. */
    void resized() override;

private:
    juce::Typeface::Ptr monoTypeface;

public:
    /** The text shown. The owner assigns it and then calls repaint(); nothing repaints by itself. */
    juce::String text;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DigiDisplay)
};
