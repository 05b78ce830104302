#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "../lookandfeel/QuenLookAndFeel.h"
#include "CellGridRaster.h"
#include "DigiDisplay.h"
#include "PollingButtonAttachment.h"
#include "PollingSliderAttachment.h"

class OrvaneAudioProcessor;

/** The plug-in window, fixed at 600 x 158: an animated backdrop driven by the compressor's gain
    reduction, a pastel texture, the artwork, the `level` and `time` knobs and the input and output
    loudness readouts. A press on any free part of the window toggles `bypass` through a hidden
    button that carries the parameter's attachment. Everything here runs on the message thread; the
    processor's values are read through its atomics. */
class OrvaneAudioProcessorEditor final : public juce::AudioProcessorEditor,
                                         public juce::Button::Listener,
                                         public juce::ChangeListener,
                                         public juce::Timer,
                                         public juce::ChangeBroadcaster
{
public:
    /** Builds the window for `processorToEdit` and starts its 16 ms timer. */
    explicit OrvaneAudioProcessorEditor (OrvaneAudioProcessor& processorToEdit);
    ~OrvaneAudioProcessorEditor() override;

    /** Backdrop grid with trails, the bypass veil when bypassed, the texture, then the artwork
        unless bypassed: composited in physical pixels over the area being painted, from the
        cells as the timer left them and layers drawn once per size, scale and bypass state. */
    void paint (juce::Graphics& g) override;

    /** Places the knobs and readouts in proportion to the current size (600 x 158 by default). */
    void resized() override;

    /** A press on the window's own area (not on a knob or readout) asks for a bypass toggle,
        delivered later through the message loop. */
    void mouseDown (const juce::MouseEvent& event) override;

    /** Shows the knobs and readouts exactly when the hidden bypass button is off. */
    void buttonClicked (juce::Button* button) override;

    /** Turns the deferred press into a click of the hidden bypass button. */
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    /** Every 16 ms: the controls' reset after the processor applied its settings, a readout refresh
        every eighth tick, the reduction histories and the cells' colours and trails; a repaint of
        the cells whose colour changed, or of everything when the bypass state changed, put on the
        screen at once rather than at the framework's next vertical blank. */
    void timerCallback() override;

    /** Entry `index` (0 newest .. 120) of the backdrop's history of channel 0 or 1, in [-1, 1]. */
    float getReductionHistory (int channel, int index) const noexcept;

    /** A loudness in LUFS as the readouts show it: fixed notation, one decimal, no unit ("-23.4"). */
    static juce::String loudnessText (float lufs);

private:
    struct Knob
    {
        juce::Slider slider;
        std::unique_ptr<PollingSliderAttachment> attachment;
    };

    static constexpr int gridColumns = 57;
    static constexpr int gridRows = 15;
    static constexpr int historyLength = 121;

    void setupKnob (Knob& knob, bool visible, juce::Component& parent, juce::AudioProcessorValueTreeState& state,
                    juce::LookAndFeel& knobLookAndFeel, const juce::String& parameterId);
    juce::Rectangle<float> getCellBounds (int column, int row) const;
    juce::Rectangle<int> advanceCells();
    void paintBypassVeil (juce::Graphics& g, float width, float height);
    juce::Image drawOverlay (bool bypassed, float scale, int physicalWidth, int physicalHeight);
    const juce::Image& prepareLayers (float scale, bool bypassed);
    void drawKnobIntoArtwork (juce::Slider& slider, float scale);
    void resetControlsAfterSettingsApplied();
    void refreshNextReadout();
    void pushReductionHistories();

    int numInputChannels = 2;
    float cellTrails[gridColumns * gridRows][4] {};
    int redIndexOfCell[gridColumns * gridRows] {};
    OrvaneAudioProcessor& audioProcessor;
    juce::AudioProcessorValueTreeState& parameters;
    QuenLookAndFeel lookAndFeel;
    juce::Typeface::Ptr monoTypeface;
    float channel0History[historyLength] {};
    float channel1History[historyLength] {};
    Knob levelKnob;
    Knob timeKnob;
    juce::TextButton bypassButton;
    std::unique_ptr<PollingButtonAttachment> bypassAttachment;
    DigiDisplay inputDisplay;
    DigiDisplay outputDisplay;
    int tickCounter = 0;
    int displayPhase = 0;
    juce::Image backgroundImage;
    juce::Image gradientImage;

    // What the window shows of itself, in physical pixels: the cells as the timer left them, and
    // the layers over them (texture, artwork and knobs, or veil, message and texture when
    // bypassed) drawn once per size and scale, the knobs again when they turn, composited band
    // by band as they are painted.
    static constexpr int bandRows = 16;
    juce::PixelARGB cellColours[gridColumns * gridRows];
    CellGridRaster cellRaster;
    juce::Image artworkWithoutKnobs, artworkLayer, bypassLayer, bandImage;
    double drawnKnobValues[2] {};
    juce::Rectangle<int> windowImageSize;
    float windowImageScale = 0.0f;
    bool cellsAreDrawn = false, lastTickBypassed = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OrvaneAudioProcessorEditor)
};
