#include "OrvaneAudioProcessorEditor.h"

#include "../lookandfeel/EmbeddedResources.h"
#include "../shell/OrvaneAudioProcessor.h"
#include "RgbxPixelData.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace
{
juce::Image decodeImage (const resources::EmbeddedResource& resource)
{
    return juce::ImageFileFormat::loadFrom (resource.data, (size_t) resource.size);
}

/** Limits a backdrop value to [-1, 1]; a value that is not a number counts as -1. */
float clampHistoryValue (float value) noexcept
{
    return std::isnan (value) ? -1.0f : juce::jlimit (-1.0f, 1.0f, value);
}

int clampHistoryIndex (int index) noexcept
{
    return juce::jlimit (0, 120, index);
}

// The grid's geometry in single precision, as the design states it (its own roundings of the ratios).
constexpr float historyEntriesPerColumn = 2.10526323f;         // 120 / 57: blue and green run across the columns
constexpr float roundInCellUnits = 0.0692520738f;              // (15 / 57)^2: rows as far apart as columns
constexpr float historyEntriesPerCornerDistance = 169.731262f; // 120 / 0.707: the corner distance onto 120 entries
constexpr float cellWidthPerWindowWidth = 0.0166666657f;       // 0.95 / 57: cells cover 95 % of their pitch
constexpr float cellHeightPerWindowHeight = 0.0633333325f;     // 0.95 / 15

/** Where channel 0's history, spread radially from the middle, is read for a cell. */
int redHistoryIndex (int column, int row) noexcept
{
    const float fromCentreX = (float) column / 57.0f - 0.5f;
    const float fromCentreY = (float) row / 15.0f - 0.5f;
    return clampHistoryIndex ((int) (std::sqrt (fromCentreX * fromCentreX + fromCentreY * fromCentreY * roundInCellUnits)
                                     * historyEntriesPerCornerDistance));
}

/** What a cell shows with all histories at zero and no trail yet: black at 30 %, over black. */
juce::PixelARGB restingCellColour()
{
    return juce::Colour::fromFloatRGBA (0.0f, 0.0f, 0.0f, 0.3f).getPixelARGB();
}
} // namespace

OrvaneAudioProcessorEditor::OrvaneAudioProcessorEditor (OrvaneAudioProcessor& processorToEdit) :
    juce::AudioProcessorEditor (processorToEdit),
    audioProcessor (processorToEdit),
    parameters (processorToEdit.getParameters()),
    backgroundImage (decodeImage (resources::BackgroundImage)),
    gradientImage (decodeImage (resources::GradientTexture))
{
    gradientImage.multiplyAllAlphas (0.4f);
    for (int column = 0; column < gridColumns; ++column)
        for (int row = 0; row < gridRows; ++row)
            redIndexOfCell[column * gridRows + row] = redHistoryIndex (column, row);
    std::fill (std::begin (cellColours), std::end (cellColours), restingCellColour());
    // paint() composites every pixel it is asked for, so nothing behind the editor needs
    // painting first.
    setOpaque (true);
    setSize (600, 158);
    setLookAndFeel (&lookAndFeel);

    setupKnob (levelKnob, ! bypassButton.getToggleState(), *this, parameters, lookAndFeel, "level");
    setupKnob (timeKnob, ! bypassButton.getToggleState(), *this, parameters, lookAndFeel, "time");

    // The bypass toggle lives in a button that is never shown: the whole free window is its face.
    addChildComponent (bypassButton);
    bypassButton.setLookAndFeel (&lookAndFeel);
    bypassButton.setButtonText ("BYPASS");
    bypassButton.setClickingTogglesState (true);
    bypassButton.setToggleState (false, juce::dontSendNotification);
    bypassButton.addListener (this);

    // Takes the parameter's state at once, synchronously: when bypass is on, buttonClicked hides
    // the knobs and readouts right here. Later changes arrive by polling on this thread, so a
    // host automating bypass on the audio thread never runs editor code there.
    bypassAttachment = std::make_unique<PollingButtonAttachment> (*parameters.getParameter ("bypass"), bypassButton);

    addChangeListener (this);

    // The readouts change every 256 ms and the knobs when turned, while the backdrop behind them
    // changes every frame: each keeps its own picture, so a frame only lays it over the backdrop.
    inputDisplay.setBufferedToImage (true);
    outputDisplay.setBufferedToImage (true);

    if (bypassButton.getToggleState())
    {
        addChildComponent (inputDisplay);
        addChildComponent (outputDisplay);
    }
    else
    {
        addAndMakeVisible (inputDisplay);
        addAndMakeVisible (outputDisplay);
    }

    numInputChannels = processorToEdit.getMainBusNumInputChannels();
    monoTypeface = juce::Typeface::createSystemTypefaceFor (resources::MonoBoldTypeface.data, (size_t) resources::MonoBoldTypeface.size);
    displayPhase = 0;
    startTimer (16);
}

OrvaneAudioProcessorEditor::~OrvaneAudioProcessorEditor()
{
    setLookAndFeel (nullptr);
    stopTimer();
}

void OrvaneAudioProcessorEditor::setupKnob (Knob& knob, bool visible, juce::Component& parent, juce::AudioProcessorValueTreeState& state,
                                            juce::LookAndFeel& knobLookAndFeel, const juce::String& parameterId)
{
    auto& slider = knob.slider;
    if (visible)
        slider.setVisible (true);
    parent.addChildComponent (slider);

    slider.setPopupDisplayEnabled (true, true, &parent, 1000);
    slider.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    slider.setTextBoxStyle (juce::Slider::NoTextBox, true, 0, 0);
    slider.setLookAndFeel (&knobLookAndFeel);
    // The knob takes the mouse but its picture is part of the window's artwork layer, drawn
    // when it turns: with the backdrop changing under it every frame, a knob painting itself
    // would be laid over the backdrop anew each frame.
    slider.setAlpha (0.0f);

    // The attachment brings the parameter's range, skew, text and default (double-click) and
    // reports drags to the host as gestures.
    knob.attachment.reset();
    knob.attachment = std::make_unique<PollingSliderAttachment> (*state.getParameter (parameterId), slider);
}

//==============================================================================
void OrvaneAudioProcessorEditor::paint (juce::Graphics& g)
{
    if (getWidth() <= 0 || getHeight() <= 0)
        return;

    // One read, so the veil and the artwork agree within a frame.
    const bool bypassed = audioProcessor.getSignalChain().getBypassed() != 0;
    const float scale = g.getInternalContext().getPhysicalPixelScaleFactor();
    const auto& layer = prepareLayers (scale, bypassed);

    // The picture goes to the screen a band of rows at a time, each composited just before into
    // the same small image: it stays in the processor's cache between the two passes, where a
    // whole window image would be written out and read back in every frame.
    const auto area = (g.getClipBounds().toFloat() * scale).getSmallestIntegerContainer().getIntersection (windowImageSize);
    g.setOpacity (1.0f);
    for (int y = area.getY(); y < area.getBottom(); y += bandImage.getHeight())
    {
        const juce::Rectangle<int> band (area.getX(), y, area.getWidth(), juce::jmin (bandImage.getHeight(), area.getBottom() - y));
        cellRaster.composite (layer, band, bandImage);
        const auto image = band.getHeight() == bandImage.getHeight() && band.getWidth() == bandImage.getWidth()
                               ? bandImage
                               : bandImage.getClippedImage (band.withZeroOrigin());
        // Pixel for pixel onto the screen: the renderer copies it without resampling.
        g.drawImageTransformed (image, juce::AffineTransform::translation ((float) band.getX(), (float) band.getY()).scaled (1.0f / scale));
    }
}

const juce::Image& OrvaneAudioProcessorEditor::prepareLayers (float scale, bool bypassed)
{
    const juce::Rectangle<int> size (juce::roundToInt ((float) getWidth() * scale), juce::roundToInt ((float) getHeight() * scale));
    if (size != windowImageSize || ! juce::exactlyEqual (scale, windowImageScale))
    {
        std::vector<CellGridRaster::Span> columns, rows;
        for (int column = 0; column < gridColumns; ++column)
            columns.push_back ({ getCellBounds (column, 0).getX(), getCellBounds (column, 0).getWidth() });
        for (int row = 0; row < gridRows; ++row)
            rows.push_back ({ getCellBounds (0, row).getY(), getCellBounds (0, row).getHeight() });
        cellRaster.setGeometry (size.getWidth(), size.getHeight(), scale, (float) getWidth(), (float) getHeight(), columns, rows);

        artworkWithoutKnobs = {};
        artworkLayer = {};
        bypassLayer = {};
        bandImage = RgbxPixelData::create (size.getWidth(), bandRows);
        windowImageSize = size;
        windowImageScale = scale;
        cellsAreDrawn = false;
    }

    if (! cellsAreDrawn)
    {
        cellRaster.drawCells (cellColours);
        cellsAreDrawn = true;
    }

    if (bypassed)
    {
        if (bypassLayer.isNull())
            bypassLayer = drawOverlay (true, scale, size.getWidth(), size.getHeight());
        return bypassLayer;
    }

    if (artworkLayer.isNull())
    {
        artworkWithoutKnobs = drawOverlay (false, scale, size.getWidth(), size.getHeight());
        artworkLayer = artworkWithoutKnobs.createCopy();
        std::fill (std::begin (drawnKnobValues), std::end (drawnKnobValues), std::numeric_limits<double>::quiet_NaN());
    }

    Knob* knobs[] = { &levelKnob, &timeKnob };
    for (size_t i = 0; i < std::size (knobs); ++i)
    {
        const auto value = knobs[i]->slider.getValue();
        if (! juce::exactlyEqual (value, drawnKnobValues[i]))
        {
            drawKnobIntoArtwork (knobs[i]->slider, scale);
            drawnKnobValues[i] = value;
        }
    }
    return artworkLayer;
}

void OrvaneAudioProcessorEditor::drawKnobIntoArtwork (juce::Slider& slider, float scale)
{
    // The knob's box goes back to the artwork alone, then the knob is painted over it as it
    // would paint itself there.
    const auto box = (slider.getBounds().toFloat() * scale).getSmallestIntegerContainer().getIntersection (artworkLayer.getBounds());
    if (box.isEmpty())
        return;
    {
        const juce::Image::BitmapData from (artworkWithoutKnobs, box.getX(), box.getY(), box.getWidth(), box.getHeight(), juce::Image::BitmapData::readOnly);
        const juce::Image::BitmapData to (artworkLayer, box.getX(), box.getY(), box.getWidth(), box.getHeight(), juce::Image::BitmapData::writeOnly);
        for (int y = 0; y < box.getHeight(); ++y)
            std::memcpy (to.getLinePointer (y), from.getLinePointer (y), (size_t) (box.getWidth() * to.pixelStride));
    }

    juce::Graphics g (artworkLayer);
    g.addTransform (juce::AffineTransform::scale (scale));
    g.reduceClipRegion (slider.getBounds());
    g.setOrigin (slider.getPosition());
    slider.paintEntireComponent (g, true);
}

juce::Image OrvaneAudioProcessorEditor::drawOverlay (bool bypassed, float scale, int physicalWidth, int physicalHeight)
{
    juce::Image layer (juce::Image::ARGB, juce::jmax (1, physicalWidth), juce::jmax (1, physicalHeight), true, juce::SoftwareImageType());
    juce::Graphics g (layer);
    g.addTransform (juce::AffineTransform::scale (scale));

    if (bypassed)
        paintBypassVeil (g, (float) getWidth(), (float) getHeight());

    // Both pictures are made for the default size and always go there.
    g.setColour (juce::Colour (0xffffffff));
    g.drawImage (gradientImage, 0, 0, 600, 158, 0, 0, gradientImage.getWidth(), gradientImage.getHeight());
    if (! bypassed)
        g.drawImage (backgroundImage, 0, 0, 600, 158, 0, 0, backgroundImage.getWidth(), backgroundImage.getHeight());
    return layer;
}

juce::Rectangle<float> OrvaneAudioProcessorEditor::getCellBounds (int column, int row) const
{
    const auto width = (float) getWidth();
    const auto height = (float) getHeight();
    return { ((float) column * (1.0f / 57.0f)) * width, ((float) row * (1.0f / 15.0f)) * height, cellWidthPerWindowWidth * width,
             cellHeightPerWindowHeight * height };
}

juce::Rectangle<int> OrvaneAudioProcessorEditor::advanceCells()
{
    // Red spreads channel 0's history radially from the middle (newest at the centre, read where
    // redHistoryIndex says); blue runs channel 1's history from newest at the left to older at
    // the right, green the other way round.
    // The cells that changed, as a range of columns and rows: a cell's bounds depend on its
    // column for x and on its row for y, so the range's corner cells bound them all.
    int firstColumn = gridColumns, lastColumn = -1, firstRow = gridRows, lastRow = -1;
    for (int column = 0; column < gridColumns; ++column)
    {
        const int blueIndex = clampHistoryIndex ((int) ((float) column * historyEntriesPerColumn));
        const int greenIndex = clampHistoryIndex ((int) (120.0f - (float) column * historyEntriesPerColumn));

        for (int row = 0; row < gridRows; ++row)
        {
            const int cell = column * gridRows + row;
            const float a = channel0History[redIndexOfCell[cell]];
            const float b = channel1History[blueIndex];
            const float d = channel1History[greenIndex];

            const float red = juce::jlimit (0.0f, 1.0f, 4.0f * a);
            const float green = juce::jlimit (0.0f, 1.0f, 2.0f * d);
            const float blue = juce::jlimit (0.0f, 1.0f, 3.0f * b);
            const float alpha = 0.4f * (b + d) * a + 0.7f * red + 0.3f * green + 0.4f * blue + 0.3f;

            // Each cell shows its new contribution plus 40 % of the previous tick's: a short
            // trail, one step per tick however often the window is painted.
            auto* trail = cellTrails[cell];
            const auto colour = juce::Colour::fromFloatRGBA (0.4f * trail[0] + red, 0.4f * trail[1] + green,
                                                             0.4f * trail[2] + blue, 0.4f * trail[3] + alpha)
                                    .getPixelARGB();
            trail[0] = red;
            trail[1] = green;
            trail[2] = blue;
            trail[3] = alpha;

            if (colour.getNativeARGB() != cellColours[cell].getNativeARGB())
            {
                cellColours[cell] = colour;
                firstColumn = juce::jmin (firstColumn, column);
                lastColumn = column;
                firstRow = juce::jmin (firstRow, row);
                lastRow = juce::jmax (lastRow, row);
            }
        }
    }

    if (lastColumn < 0)
        return {};
    cellsAreDrawn = false;
    return getCellBounds (firstColumn, firstRow).getSmallestIntegerContainer().getUnion (getCellBounds (lastColumn, lastRow).getSmallestIntegerContainer());
}

void OrvaneAudioProcessorEditor::paintBypassVeil (juce::Graphics& g, float width, float height)
{
    g.setColour (juce::Colour (0xb2000000));
    g.fillAll();
    g.setFont (juce::Font (juce::FontOptions (monoTypeface)).withHeight (112.0f));
    g.setColour (juce::Colour (0x4033ffff));
    g.drawFittedText ("BYPASSED", juce::Rectangle<int> (0, 0, (int) width, (int) (0.98f * height)), juce::Justification::centred, 1, 0.0f);
}

void OrvaneAudioProcessorEditor::resized()
{
    const auto width = (float) getWidth();
    const auto height = (float) getHeight();

    // Knob boxes centred at 0.071 and 0.306 of the width and 0.8 of the height; the level knob's
    // box starts a few pixels left of the window.
    const float knobSide = 0.16f * width;
    const float knobTop = 0.8f * height - 0.08f * width;
    levelKnob.slider.setBounds ((int) ((0.071f - 0.08f) * width), (int) knobTop, (int) knobSide, (int) knobSide);
    timeKnob.slider.setBounds ((int) (0.226f * width), (int) knobTop, (int) knobSide, (int) knobSide);

    inputDisplay.setBounds ((int) (0.815f * width), (int) (0.08f * height), (int) (0.08f * width), (int) (0.105f * height));
    outputDisplay.setBounds ((int) (0.901f * width), (int) (0.08f * height), (int) (0.08f * width), (int) (0.105f * height));
}

//==============================================================================
void OrvaneAudioProcessorEditor::mouseDown (const juce::MouseEvent&)
{
    // Deferred on purpose: the toggle happens from the message loop, not inside the mouse event.
    sendChangeMessage();
}

void OrvaneAudioProcessorEditor::changeListenerCallback (juce::ChangeBroadcaster*)
{
    bypassButton.triggerClick();
}

void OrvaneAudioProcessorEditor::buttonClicked (juce::Button* button)
{
    if (button != &bypassButton)
        return;

    const bool controlsVisible = ! bypassButton.getToggleState();
    levelKnob.slider.setVisible (controlsVisible);
    timeKnob.slider.setVisible (controlsVisible);
    inputDisplay.setVisible (controlsVisible);
    outputDisplay.setVisible (controlsVisible);
    outputDisplay.repaint();
}

//==============================================================================
void OrvaneAudioProcessorEditor::timerCallback()
{
    if (audioProcessor.getSignalChain().getSettingsApplied() != 0)
        resetControlsAfterSettingsApplied();

    tickCounter = (tickCounter + 1) % 8;
    if (tickCounter == 0)
        refreshNextReadout();

    pushReductionHistories();
    const auto changedCells = advanceCells();

    // Only what changed is painted again: nothing at all while the reduction holds still (in
    // silence, once the histories have settled and the trails have faded).
    const bool bypassed = audioProcessor.getSignalChain().getBypassed() != 0;
    if (bypassed != lastTickBypassed)
    {
        lastTickBypassed = bypassed;
        repaint();
    }
    else if (! changedCells.isEmpty())
    {
        repaint (changedCells);
    }
    else
    {
        return;
    }

    // The frame goes out with its tick. On Linux JUCE paints a window on its own vertical-blank
    // timer; at 60 Hz that timer falls due with this one and the two take turns going first, so
    // a tick that came second waited for the next one and only every other tick reached the
    // screen.
    if (auto* peer = getPeer())
        peer->performAnyPendingRepaintsNow();
}

void OrvaneAudioProcessorEditor::resetControlsAfterSettingsApplied()
{
    // Not the parameters' defaults: level comes back at -22 dB, a little above its -24 dB default.
    levelKnob.slider.setValue (-22.0, juce::sendNotificationAsync);
    timeKnob.slider.setValue (62.0, juce::sendNotificationAsync);
    bypassButton.setToggleState (false, juce::sendNotification);
    audioProcessor.getSignalChain().clearSettingsApplied();
}

void OrvaneAudioProcessorEditor::refreshNextReadout()
{
    // The two readouts take turns, so each is rebuilt every 256 ms: output first, then input.
    const int phase = displayPhase;
    displayPhase = phase == 0 ? 1 : 0;

    const auto& chain = audioProcessor.getSignalChain();
    // A readout whose text stays the same is left alone: nothing to paint again.
    const auto show = [] (DigiDisplay& display, const juce::String& text) {
        if (display.text == text)
            return;
        display.text = text;
        display.repaint();
    };
    if (phase != 0)
        show (inputDisplay, loudnessText (chain.getInputLoudness()));
    else
        show (outputDisplay, chain.getBypassed() != 0 ? juce::String ("N/A") : loudnessText (chain.getOutputLoudness()));
}

void OrvaneAudioProcessorEditor::pushReductionHistories()
{
    const auto& chain = audioProcessor.getSignalChain();

    // The two channels are scaled differently on purpose: channel 1 drives two colours.
    channel0History[0] = clampHistoryValue (chain.getReductionDb (0) * 0.018f - 0.04f);
    channel1History[0] = numInputChannels >= 2 ? clampHistoryValue (chain.getReductionDb (1) * 0.03f - 0.04f) : 0.0f;

    // Entry 0 is written before the shift, so entry 1 takes 0.99 times the new value; the last
    // entry is never written and stays 0.
    for (int i = historyLength - 2; i >= 1; --i)
    {
        channel0History[i] = 0.99f * channel0History[i - 1];
        channel1History[i] = 0.99f * channel1History[i - 1];
    }
}

float OrvaneAudioProcessorEditor::getReductionHistory (int channel, int index) const noexcept
{
    if (! juce::isPositiveAndBelow (index, historyLength) || ! juce::isPositiveAndBelow (channel, 2))
        return 0.0f;
    return channel == 0 ? channel0History[index] : channel1History[index];
}

juce::String OrvaneAudioProcessorEditor::loudnessText (float lufs)
{
    return juce::String (lufs, 1);
}
