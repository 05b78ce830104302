// orvane-artwork: draws the plug-in's three pictures and writes them as PNGs into a folder.
// The committed files in resources/ are exactly what this program writes; a test regenerates
// them and compares byte for byte, so a change of the drawing shows up as a change of the files.

#include "Artwork.h"

#include <iostream>

namespace
{
bool writePng (const juce::Image& image, const juce::File& file)
{
    file.deleteFile();
    juce::FileOutputStream stream (file);
    if (! stream.openedOk())
        return false;
    juce::PNGImageFormat png;
    return png.writeImageToStream (image, stream);
}

double transparentFraction (const juce::Image& image)
{
    const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readOnly);
    juce::int64 transparent = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            transparent += pixels.getPixelColour (x, y).getAlpha() == 0 ? 1 : 0;
    return (double) transparent / ((double) image.getWidth() * image.getHeight());
}
} // namespace

int main (int argc, char* argv[])
{
    if (argc != 2 || juce::String (argv[1]).startsWith ("-"))
    {
        std::cerr << "usage: orvane-artwork <output folder>\n"
                     "writes BackgroundImage.png, GradientTexture.png and KnobFilmStrip.png\n";
        return 2;
    }

    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    const auto folder = juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (argv[1]));
    if (! folder.createDirectory())
        return std::cerr << "orvane-artwork: cannot create " << folder.getFullPathName() << "\n", 1;

    const std::pair<const char*, juce::Image (*)()> pictures[] = {
        { "BackgroundImage.png", artwork::drawBackgroundImage },
        { "GradientTexture.png", artwork::drawGradientTexture },
        { "KnobFilmStrip.png", artwork::drawKnobFilmStrip },
    };

    for (const auto& [name, draw] : pictures)
    {
        const auto image = draw();
        const auto file = folder.getChildFile (name);
        if (! writePng (image, file))
            return std::cerr << "orvane-artwork: cannot write " << file.getFullPathName() << "\n", 1;
        std::cout << name << ": " << image.getWidth() << " x " << image.getHeight() << ", " << file.getSize() << " bytes, "
                  << juce::String (100.0 * transparentFraction (image), 1) << " % fully transparent\n";
    }
    return 0;
}
