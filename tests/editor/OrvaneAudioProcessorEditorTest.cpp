// The plug-in window, built on a real processor without a host: layout, bypass state, the click
// that toggles bypass through the message loop, the readouts and the backdrop's histories, and
// pixels of the rendered window.

#include <gtest/gtest.h>

#include "editor/DigiDisplay.h"
#include "editor/OrvaneAudioProcessorEditor.h"
#include "helpers/ImageChecks.h"
#include "lookandfeel/EmbeddedResources.h"
#include "shell/OrvaneAudioProcessor.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>

namespace
{
class EditorTest : public testing::Test
{
protected:
    void TearDown() override { editor.reset(); }

    /** Opens the window as a host does: built, then shown (hit tests only find visible components). */
    void open()
    {
        editor = std::make_unique<OrvaneAudioProcessorEditor> (processor);
        editor->setVisible (true);
    }

    juce::RangedAudioParameter& parameter (const char* id) { return *processor.getParameters().getParameter (id); }
    float plainValue (const char* id) { return parameter (id).convertFrom0to1 (parameter (id).getValue()); }
    void setPlainValue (const char* id, float value) { parameter (id).setValueNotifyingHost (parameter (id).convertTo0to1 (value)); }

    juce::Slider& levelSlider() { return dynamic_cast<juce::Slider&> (*editor->getChildComponent (0)); }
    juce::Slider& timeSlider() { return dynamic_cast<juce::Slider&> (*editor->getChildComponent (1)); }
    juce::TextButton& bypassButton() { return dynamic_cast<juce::TextButton&> (*editor->getChildComponent (2)); }
    DigiDisplay& inputDisplay() { return dynamic_cast<DigiDisplay&> (*editor->getChildComponent (3)); }
    DigiDisplay& outputDisplay() { return dynamic_cast<DigiDisplay&> (*editor->getChildComponent (4)); }

    bool controlsVisible()
    {
        const bool visible = levelSlider().isVisible();
        EXPECT_EQ (timeSlider().isVisible(), visible);
        EXPECT_EQ (inputDisplay().isVisible(), visible);
        EXPECT_EQ (outputDisplay().isVisible(), visible);
        return visible;
    }

    /** One tick of the editor's 16 ms timer, without waiting for it. */
    void tick (int times = 1)
    {
        for (int i = 0; i < times; ++i)
            static_cast<juce::Timer&> (*editor).timerCallback();
    }

    /** Runs the real message loop until `condition` holds (or a generous cap is reached). */
    static bool pumpUntil (const std::function<bool()>& condition)
    {
        for (int i = 0; i < 500 && ! condition(); ++i)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
        return condition();
    }

    /** A mouse press at a window position, delivered to the component the framework's hit test finds there. */
    juce::Component* pressAt (juce::Point<int> windowPosition)
    {
        auto* target = editor->getComponentAt (windowPosition);
        if (target == nullptr)
            return nullptr;
        const auto local = target->getLocalPoint (editor.get(), windowPosition).toFloat();
        const auto now = juce::Time::getCurrentTime();
        const juce::MouseEvent press (juce::Desktop::getInstance().getMainMouseSource(), local, juce::ModifierKeys::leftButtonModifier,
                                      juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                                      juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
                                      juce::MouseInputSource::defaultTiltY, target, target, now, local, now, 1, false);
        target->mouseDown (press);
        return target;
    }

    juce::Image render() { return editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f); }

    OrvaneAudioProcessor processor;
    std::unique_ptr<OrvaneAudioProcessorEditor> editor;
};

juce::Image decode (const resources::EmbeddedResource& resource)
{
    return juce::ImageFileFormat::loadFrom (resource.data, (size_t) resource.size);
}

/** Window positions where the artwork is opaque white over a whole 2 x 2 block of its pixels. */
juce::Array<juce::Point<int>> solidWhiteArtworkPositions()
{
    const auto art = decode (resources::BackgroundImage);
    juce::Array<juce::Point<int>> positions;
    for (int y = 0; y < 158; ++y)
        for (int x = 0; x < 600; ++x)
        {
            bool solid = true;
            for (int i = 0; i < 4 && solid; ++i)
            {
                const auto c = art.getPixelAt (2 * x + (i & 1), 2 * y + (i >> 1));
                solid = c.getAlpha() == 255 && c.getRed() == 255 && c.getGreen() == 255 && c.getBlue() == 255;
            }
            if (solid)
                positions.add ({ x, y });
        }
    return positions;
}

bool isCyanTint (juce::Colour c)
{
    return c.getGreen() > c.getRed() + 25 && c.getBlue() > c.getRed() + 25;
}

std::string fixedOneDecimal (float value)
{
    char text[32];
    std::snprintf (text, sizeof (text), "%.1f", (double) value);
    return text;
}

/** Loud stereo material through the processor, so that the compressor has something to reduce. */
void processLoudMaterial (OrvaneAudioProcessor& processor, double seconds)
{
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 512;
    processor.prepareToPlay (sampleRate, blockSize);
    juce::AudioBuffer<float> block (processor.getTotalNumInputChannels(), blockSize);
    juce::MidiBuffer midi;
    for (int start = 0; start < (int) (seconds * sampleRate); start += blockSize)
    {
        for (int c = 0; c < block.getNumChannels(); ++c)
            for (int i = 0; i < blockSize; ++i)
                block.setSample (c, i, 0.7f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * (220.0 + 110.0 * c) * (start + i) / sampleRate));
        processor.processBlock (block, midi);
    }
}
} // namespace

//==============================================================================
TEST_F (EditorTest, LaysOutItsChildrenAtTheDefaultSize)
{
    open();
    EXPECT_EQ (editor->getBounds(), juce::Rectangle<int> (0, 0, 600, 158));
    EXPECT_FALSE (editor->isResizable());
    ASSERT_EQ (editor->getNumChildComponents(), 5);

    const struct
    {
        juce::Component& child;
        juce::Rectangle<int> bounds;
    } children[] = {
        { levelSlider(), { -5, 78, 96, 96 } },
        { timeSlider(), { 135, 78, 96, 96 } },
        { inputDisplay(), { 489, 12, 48, 16 } },
        { outputDisplay(), { 540, 12, 48, 16 } },
    };
    for (const auto& c : children)
    {
        EXPECT_EQ (c.child.getBounds(), c.bounds);
        EXPECT_TRUE (c.child.isVisible());
    }

    EXPECT_EQ (bypassButton().getButtonText(), "BYPASS");
    EXPECT_TRUE (bypassButton().getBounds().isEmpty());
    EXPECT_FALSE (bypassButton().isVisible());
    EXPECT_FALSE (bypassButton().getToggleState());
    EXPECT_TRUE (bypassButton().getClickingTogglesState());

    for (auto* slider : { &levelSlider(), &timeSlider() })
    {
        EXPECT_EQ (slider->getSliderStyle(), juce::Slider::RotaryHorizontalVerticalDrag);
        EXPECT_EQ (slider->getTextBoxPosition(), juce::Slider::NoTextBox);
        EXPECT_NE (dynamic_cast<QuenLookAndFeel*> (&slider->getLookAndFeel()), nullptr);
    }
    EXPECT_DOUBLE_EQ (levelSlider().getMinimum(), -36.0);
    EXPECT_DOUBLE_EQ (levelSlider().getMaximum(), -14.0);
    EXPECT_DOUBLE_EQ (levelSlider().getValue(), -24.0);
    EXPECT_DOUBLE_EQ (timeSlider().getMinimum(), 10.0);
    EXPECT_DOUBLE_EQ (timeSlider().getMaximum(), 300.0);
    EXPECT_DOUBLE_EQ (timeSlider().getValue(), 62.0);
    EXPECT_TRUE (inputDisplay().text.isEmpty());
    EXPECT_TRUE (outputDisplay().text.isEmpty());
}

TEST_F (EditorTest, KnobsTurnTheirParametersAndDrawTheirFrameIntoTheirBox)
{
    open();
    levelSlider().setValue (-30.0, juce::sendNotificationSync);
    EXPECT_NEAR (plainValue ("level"), -30.0f, 1.0e-4f);
    EXPECT_FLOAT_EQ (plainValue ("time"), 62.0f);

    // Each 96 x 96 knob shows its frame in the square (0, 0, 94, 94) of its own box. Frame numbers
    // from the parameter ranges: level -30 dB is 6/22 of its travel, time 62 ms is
    // (52/290)^0.6 of its skewed travel.
    const auto strip = decode (resources::KnobFilmStrip);
    const struct
    {
        juce::Slider& slider;
        int frame;
    } knobs[] = { { levelSlider(), (int) std::ceil (127.0 * 6.0 / 22.0) }, { timeSlider(), (int) std::ceil (127.0 * std::pow (52.0 / 290.0, 0.6)) } };

    for (const auto& k : knobs)
    {
        SCOPED_TRACE (k.slider.getName() + " frame " + juce::String (k.frame));
        auto expected = imageChecks::blank (96, 96);
        {
            juce::Graphics g (expected);
            g.drawImage (strip, 0, 0, 94, 94, 0, k.frame * 128, 128, 128);
        }
        EXPECT_EQ (imageChecks::countDifferences (k.slider.createComponentSnapshot ({ 0, 0, 96, 96 }, true, 1.0f), expected), 0);
    }
}

TEST_F (EditorTest, OpeningWhileBypassedHidesTheControlsAndShowsTheVeil)
{
    setPlainValue ("bypass", 1.0f);
    ASSERT_EQ (processor.getSignalChain().getBypassed(), 1);
    open();

    EXPECT_TRUE (bypassButton().getToggleState());
    EXPECT_FALSE (controlsVisible());
    ASSERT_EQ (editor->getNumChildComponents(), 5) << "the readouts are children, only hidden";

    const auto image = render();
    // No artwork: where it would be solid white, the window stays dark.
    const auto whitePositions = solidWhiteArtworkPositions();
    ASSERT_GT (whitePositions.size(), 500);
    for (const auto& p : whitePositions)
        ASSERT_LT (image.getPixelAt (p.x, p.y).getBrightness(), 0.5f) << p.toString();

    // "BYPASSED" in faint cyan across the middle, nothing of it near the edges.
    EXPECT_GT (imageChecks::countPixels (image, { 60, 40, 480, 80 }, isCyanTint), 2000);
    EXPECT_EQ (imageChecks::countPixels (image, { 0, 0, 600, 20 }, isCyanTint), 0);

    // The texture is still laid over everything: its bright top left corner tints the window.
    const auto corner = image.getPixelAt (1, 1);
    EXPECT_GT (corner.getRed(), 35);
    EXPECT_GE (corner.getRed(), corner.getBlue());
}

TEST_F (EditorTest, RenderedWindowShowsBlackBackdropTextureAndArtworkOnTop)
{
    open();
    tick();
    const auto image = render();

    // Artwork on top: wherever it is solid white (away from the children), so is the window.
    int checked = 0;
    for (const auto& p : solidWhiteArtworkPositions())
    {
        if (editor->getComponentAt (p) != editor.get())
            continue;
        ASSERT_GT (image.getPixelAt (p.x, p.y).getBrightness(), 0.92f) << p.toString();
        ++checked;
    }
    EXPECT_GT (checked, 500);

    // With no gain reduction the grid is black: free areas show only the faint texture over black.
    const auto art = decode (resources::BackgroundImage);
    for (const auto& p : { juce::Point<int> (300, 70), juce::Point<int> (400, 120), juce::Point<int> (590, 60), juce::Point<int> (250, 5) })
    {
        SCOPED_TRACE (p.toString());
        ASSERT_EQ (art.getPixelAt (2 * p.x, 2 * p.y).getAlpha(), 0) << "a free area of the artwork";
        const auto pixel = image.getPixelAt (p.x, p.y);
        EXPECT_LT (pixel.getRed(), 40);
        EXPECT_LT (pixel.getGreen(), 40);
        EXPECT_LT (pixel.getBlue(), 40);
        EXPECT_GT (pixel.getRed() + pixel.getGreen() + pixel.getBlue(), 6) << "the texture is there";
    }
    EXPECT_EQ (imageChecks::countPixels (image, { 60, 40, 480, 80 }, isCyanTint), 0) << "no bypass message";

    // The readouts' boxes are black with their grey edges.
    EXPECT_EQ (image.getPixelAt (489, 20).getARGB(), 0xff333333u);
    EXPECT_EQ (image.getPixelAt (587, 20).getARGB(), 0xff4c4c4cu);
}

TEST_F (EditorTest, TurningAKnobChangesTheWindowOnlyInItsBoxAndTurningItBackRestoresIt)
{
    // The knobs' pictures are part of the window's artwork layer, redrawn when they turn: a
    // stale picture or one drawn over the previous frame would show here.
    open();
    tick();
    for (const float scale : { 1.0f, 2.0f })
    {
        SCOPED_TRACE ("scale " + juce::String (scale));
        const auto snapshot = [&] { return editor->createComponentSnapshot (editor->getLocalBounds(), true, scale); };
        const auto before = snapshot();
        const auto original = levelSlider().getValue();

        levelSlider().setValue (-3.0, juce::sendNotificationSync);
        const auto turned = snapshot();
        const auto box = (levelSlider().getBounds().toFloat() * scale).getSmallestIntegerContainer().getIntersection (before.getBounds());
        const auto inside = [&] (int x, int y) { return box.contains (x, y); };
        int changedInside = 0, changedOutside = 0;
        for (int y = 0; y < before.getHeight(); ++y)
            for (int x = 0; x < before.getWidth(); ++x)
                if (before.getPixelAt (x, y) != turned.getPixelAt (x, y))
                    ++(inside (x, y) ? changedInside : changedOutside);
        EXPECT_GT (changedInside, 50) << "the knob shows another frame";
        EXPECT_EQ (changedOutside, 0);

        levelSlider().setValue (original, juce::sendNotificationSync);
        EXPECT_EQ (imageChecks::countDifferences (snapshot(), before), 0);
    }
}

//==============================================================================
TEST_F (EditorTest, PressOnFreeAreaTogglesBypassThroughTheMessageLoop)
{
    open();
    const juce::Point<int> freeArea (330, 70);

    for (const bool expectBypassed : { true, false })
    {
        SCOPED_TRACE (expectBypassed ? "first press" : "second press");
        ASSERT_EQ (pressAt (freeArea), editor.get());
        EXPECT_EQ (bypassButton().getToggleState(), ! expectBypassed) << "nothing happens inside the mouse event itself";

        ASSERT_TRUE (pumpUntil ([&] { return processor.getSignalChain().getBypassed() == (expectBypassed ? 1 : 0); }));
        EXPECT_FLOAT_EQ (plainValue ("bypass"), expectBypassed ? 1.0f : 0.0f);
        EXPECT_EQ (bypassButton().getToggleState(), expectBypassed);
        EXPECT_EQ (controlsVisible(), ! expectBypassed);
    }
}

TEST_F (EditorTest, PressOnAReadoutOrWhileBypassedOnAKnobAreaIsHandledAsDocumented)
{
    open();
    auto* target = pressAt ({ 500, 20 });
    EXPECT_EQ (target, &inputDisplay());
    target = pressAt ({ 560, 20 });
    EXPECT_EQ (target, &outputDisplay());
    juce::MessageManager::getInstance()->runDispatchLoopUntil (200);
    EXPECT_EQ (processor.getSignalChain().getBypassed(), 0);
    EXPECT_FALSE (bypassButton().getToggleState());

    // A press where a knob sits goes to the knob; once bypassed, the same spot is free area.
    EXPECT_EQ (editor->getComponentAt (juce::Point<int> (42, 116)), &levelSlider());
    setPlainValue ("bypass", 1.0f);
    ASSERT_TRUE (pumpUntil ([&] { return bypassButton().getToggleState(); }));
    EXPECT_FALSE (controlsVisible());
    EXPECT_EQ (pressAt ({ 42, 116 }), editor.get());
    ASSERT_TRUE (pumpUntil ([&] { return processor.getSignalChain().getBypassed() == 0; }));
    EXPECT_TRUE (controlsVisible());
}

TEST_F (EditorTest, HostChangeOfBypassSwitchesTheControls)
{
    open();
    setPlainValue ("bypass", 1.0f);
    ASSERT_TRUE (pumpUntil ([&] { return bypassButton().getToggleState(); }));
    EXPECT_FALSE (controlsVisible());
    setPlainValue ("bypass", 0.0f);
    ASSERT_TRUE (pumpUntil ([&] { return ! bypassButton().getToggleState(); }));
    EXPECT_TRUE (controlsVisible());
}

//==============================================================================
TEST_F (EditorTest, SettingsAppliedResetsTheControlsOnTheNextTick)
{
    for (const bool openFirst : { true, false })
    {
        SCOPED_TRACE (openFirst ? "editor open during preparation" : "editor opened after preparation");
        setPlainValue ("level", -30.0f);
        setPlainValue ("time", 200.0f);
        setPlainValue ("bypass", 1.0f);

        if (openFirst)
            open();
        processor.prepareToPlay (48000.0 + (openFirst ? 0.0 : 44100.0), 512);
        ASSERT_NE (processor.getSignalChain().getSettingsApplied(), 0);
        if (! openFirst)
            open();
        ASSERT_TRUE (bypassButton().getToggleState());

        tick();
        EXPECT_EQ (processor.getSignalChain().getSettingsApplied(), 0);
        EXPECT_FALSE (bypassButton().getToggleState());
        EXPECT_EQ (processor.getSignalChain().getBypassed(), 0) << "bypass goes off at once";
        EXPECT_TRUE (controlsVisible());

        // The knobs notify asynchronously: the parameters follow once the message loop runs.
        ASSERT_TRUE (pumpUntil ([&] { return std::abs (plainValue ("level") + 22.0f) < 1.0e-4f && std::abs (plainValue ("time") - 62.0f) < 1.0e-4f; }));
        EXPECT_NEAR (processor.getSignalChain().getLevelDb(), -22.0f, 1.0e-4f) << "not the -24 dB default";

        // Without a new preparation the next ticks leave the controls alone.
        setPlainValue ("level", -15.0f);
        tick (3);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
        EXPECT_NEAR (plainValue ("level"), -15.0f, 1.0e-4f);
        editor.reset();
    }
}

//==============================================================================
TEST_F (EditorTest, ReadoutsRefreshInTurnsEveryEighthTick)
{
    open();
    tick (7);
    EXPECT_TRUE (outputDisplay().text.isEmpty());
    EXPECT_TRUE (inputDisplay().text.isEmpty());

    // Output first (eighth tick), then input (sixteenth); nothing measured yet reads -200.0.
    tick();
    EXPECT_EQ (outputDisplay().text, "-200.0");
    EXPECT_TRUE (inputDisplay().text.isEmpty());
    tick (7);
    EXPECT_TRUE (inputDisplay().text.isEmpty());
    tick();
    EXPECT_EQ (inputDisplay().text, "-200.0");

    // While bypassed the output readout says so at its next refresh; the input keeps measuring.
    setPlainValue ("bypass", 1.0f);
    tick (8);
    EXPECT_EQ (outputDisplay().text, "N/A");
    tick (8);
    EXPECT_EQ (inputDisplay().text.toStdString(), fixedOneDecimal (processor.getSignalChain().getInputLoudness()));

    setPlainValue ("bypass", 0.0f);
    tick (7);
    EXPECT_EQ (outputDisplay().text, "N/A") << "stays until its next refresh";
    tick();
    EXPECT_EQ (outputDisplay().text.toStdString(), fixedOneDecimal (processor.getSignalChain().getOutputLoudness()));
}

TEST (EditorLoudnessText, FixedNotationWithOneDecimalAndNoUnit)
{
    const struct
    {
        float lufs;
        const char* text;
    } cases[] = { { -23.4f, "-23.4" }, { -200.0f, "-200.0" }, { -14.96f, "-15.0" }, { -7.04f, "-7.0" }, { 0.0f, "0.0" }, { -123.25f, "-123.2" } };
    for (const auto& c : cases)
        EXPECT_EQ (OrvaneAudioProcessorEditor::loudnessText (c.lufs), c.text) << c.lufs;
}

//==============================================================================
TEST_F (EditorTest, HistoriesTakeTheScaledReductionAndShiftWithDecay)
{
    processLoudMaterial (processor, 2.0);
    open();

    const auto& chain = processor.getSignalChain();
    const float newest0 = juce::jlimit (-1.0f, 1.0f, chain.getReductionDb (0) * 0.018f - 0.04f);
    const float newest1 = juce::jlimit (-1.0f, 1.0f, chain.getReductionDb (1) * 0.03f - 0.04f);

    tick();
    EXPECT_FLOAT_EQ (editor->getReductionHistory (0, 0), newest0);
    EXPECT_FLOAT_EQ (editor->getReductionHistory (1, 0), newest1);
    EXPECT_FLOAT_EQ (editor->getReductionHistory (0, 1), 0.99f * newest0) << "the new value moves on at once";
    EXPECT_EQ (editor->getReductionHistory (0, 2), 0.0f);

    tick (129);
    for (int i = 0; i < 120; ++i)
    {
        EXPECT_NEAR (editor->getReductionHistory (0, i), newest0 * std::pow (0.99f, (float) i), 1.0e-5f) << i;
        EXPECT_NEAR (editor->getReductionHistory (1, i), newest1 * std::pow (0.99f, (float) i), 1.0e-5f) << i;
    }
    EXPECT_EQ (editor->getReductionHistory (0, 120), 0.0f) << "the last entry is never written";
    EXPECT_EQ (editor->getReductionHistory (1, 120), 0.0f);
}

TEST_F (EditorTest, MonoInputKeepsTheSecondHistoryAtZero)
{
    for (const auto& set : { juce::AudioChannelSet::mono(), juce::AudioChannelSet::stereo() })
    {
        SCOPED_TRACE (set.getDescription());
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (set);
        layout.outputBuses.add (set);
        ASSERT_TRUE (processor.setBusesLayout (layout));
        processLoudMaterial (processor, 1.0);
        open();
        tick (20);

        const float newest1 = juce::jlimit (-1.0f, 1.0f, processor.getSignalChain().getReductionDb (1) * 0.03f - 0.04f);
        for (int i = 0; i <= 120; ++i)
        {
            if (set.size() == 1)
                ASSERT_EQ (editor->getReductionHistory (1, i), 0.0f) << i;
            else
                ASSERT_NEAR (editor->getReductionHistory (1, i), i <= 20 ? newest1 * std::pow (0.99f, (float) i) : 0.0f, 1.0e-6f) << i;
        }
        EXPECT_NE (editor->getReductionHistory (0, 0), 0.0f) << "the first channel always feeds the backdrop";
        editor.reset();
    }
}

/** A window that records what the framework asks of it: the areas to repaint, and whether they
    were painted when asked to "perform pending repaints now". Nothing else happens in it; in a real
    window the pending areas wait for the framework's vertical-blank timer instead. */
class RecordingPeer final : public juce::ComponentPeer
{
public:
    using ComponentPeer::ComponentPeer;

    void repaint (const juce::Rectangle<int>& area) override { pending.add (area); }

    void performAnyPendingRepaintsNow() override
    {
        if (pending.isEmpty())
            return;
        juce::Image frame (juce::Image::ARGB, component.getWidth(), component.getHeight(), true);
        juce::LowLevelGraphicsSoftwareRenderer renderer (frame);
        renderer.clipToRectangleList (pending);
        handlePaint (renderer);
        pending.clear();
    }

    bool hasPendingRepaints() const { return ! pending.isEmpty(); }

    void* getNativeHandle() const override { return nullptr; }
    void setVisible (bool) override {}
    void setTitle (const juce::String&) override {}
    void setBounds (const juce::Rectangle<int>& newBounds, bool) override { bounds = newBounds; }
    juce::Rectangle<int> getBounds() const override { return bounds; }
    juce::Point<float> localToGlobal (juce::Point<float> position) override { return position + bounds.getPosition().toFloat(); }
    juce::Point<float> globalToLocal (juce::Point<float> position) override { return position - bounds.getPosition().toFloat(); }
    void setMinimised (bool) override {}
    bool isMinimised() const override { return false; }
    bool isShowing() const override { return true; }
    void setFullScreen (bool) override {}
    bool isFullScreen() const override { return false; }
    void setIcon (const juce::Image&) override {}
    bool contains (juce::Point<int> position, bool) const override { return bounds.withZeroOrigin().contains (position); }
    OptionalBorderSize getFrameSizeIfPresent() const override { return {}; }
    juce::BorderSize<int> getFrameSize() const override { return {}; }
    bool setAlwaysOnTop (bool) override { return false; }
    void toFront (bool) override {}
    void toBehind (ComponentPeer*) override {}
    bool isFocused() const override { return false; }
    void grabFocus() override {}
    void setAlpha (float) override {}
    juce::StringArray getAvailableRenderingEngines() override { return { "Software Renderer" }; }
    void textInputRequired (juce::Point<int>, juce::TextInputTarget&) override {}

private:
    juce::Rectangle<int> bounds;
    juce::RectangleList<int> pending;
};

/** A top-level window around the editor, as a host's, whose peer is a RecordingPeer. */
struct RecordingWindow final : juce::Component
{
    juce::ComponentPeer* createNewPeer (int styleFlags, void*) override { return new RecordingPeer (*this, styleFlags); }
    RecordingPeer& peer() { return static_cast<RecordingPeer&> (*getPeer()); }
};

TEST_F (EditorTest, EachTickPutsItsFrameOnTheScreenWithoutWaitingForTheFramework)
{
    // On Linux JUCE paints a window from a vertical-blank timer of its own; waiting for it, the
    // editor reached the screen only every other tick when that timer ran at 60 Hz. So a tick that
    // changed the picture paints it before it returns.
    struct PaintCounter final : juce::Component
    {
        void paint (juce::Graphics&) override { ++paints; }
        int paints = 0;
    } overGrid;

    processLoudMaterial (processor, 1.0);
    open();
    editor->stopTimer();
    overGrid.setInterceptsMouseClicks (false, false);
    overGrid.setBounds (200, 40, 100, 40);
    editor->addAndMakeVisible (overGrid);

    RecordingWindow window;
    window.setSize (editor->getWidth(), editor->getHeight());
    window.addAndMakeVisible (*editor);
    window.setVisible (true);
    window.addToDesktop (0);
    auto& peer = window.peer();
    peer.performAnyPendingRepaintsNow();

    // After loud material the histories move on at every tick; once they have spread across the
    // grid, every tick changes the backdrop under the counter.
    tick (30);
    for (int frame = 0; frame < 8; ++frame)
    {
        const int paintsBefore = overGrid.paints;
        tick();
        EXPECT_EQ (overGrid.paints, paintsBefore + 1) << "frame " << frame;
        EXPECT_FALSE (peer.hasPendingRepaints()) << "frame " << frame;
    }

    window.removeChildComponent (editor.get());
}
