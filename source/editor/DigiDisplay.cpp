#include "DigiDisplay.h"

#include "lookandfeel/EmbeddedResources.h"

DigiDisplay::DigiDisplay() :
    monoTypeface (juce::Typeface::createSystemTypefaceFor (resources::MonoBoldTypeface.data, (size_t) resources::MonoBoldTypeface.size))
{
}

DigiDisplay::~DigiDisplay() = default;

void DigiDisplay::paint (juce::Graphics& g)
{
    const int width = getWidth();
    const int height = getHeight();

    g.setColour (juce::Colour (0xff000000));
    g.fillRect (0, 0, width, height);

    g.setFont (juce::Font (juce::FontOptions (monoTypeface)).withHeight (15.0f));
    g.setColour (juce::Colour (0xe633ffff));
    g.drawFittedText (text, 0, 0, width, height, juce::Justification::centred, 1, 0.0f);

    // The sheen is a square whose side follows the height, so a wide readout gets it on its left
    // part only, like light caught by the corner of a glass front.
    const float half = (float) height / 2.0f;
    g.setGradientFill (juce::ColourGradient (juce::Colour (0x4cffffff), 0.0f, 0.0f, juce::Colour (0x00ffffff), half, half, false));
    const int sheenSide = (int) ((float) height - 2.0f);
    g.fillRect (2, 1, sheenSide, sheenSide);

    g.setColour (juce::Colour (0xff333333));
    g.fillRect (0, 0, 1, height);
    g.setColour (juce::Colour (0xff4c4c4c));
    g.fillRect (width - 1, 0, 1, height);
}

void DigiDisplay::resized()
{
}
