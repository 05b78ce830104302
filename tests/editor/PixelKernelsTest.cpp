// The editor's SIMD pixel loops against JUCE's own pixel arithmetic, over lengths that take in
// whole vectors and the scalar tail.

#include <gtest/gtest.h>

#include "editor/PixelKernels.h"

#include <juce_graphics/juce_graphics.h>

#include <random>
#include <vector>

// Builds premultiplied colour and pixel pairs for every combination of six alphas and runs
// editor::pixels::applyFills on the first n of them, for each mode, fill alpha and length. Each
// output word is then compared with what juce::PixelARGB computes for the same pair. Every fill
// word carries the alpha in its low bits, with the blendWithExtraAlpha flag added in blend mode.
// Blend mode is checked against blend with that extra alpha. Plain fills scale the colour first,
// then either replace the pixel if the colour is still opaque or blend it.
TEST (PixelKernels, ApplyFillsRoundsAsTheRenderersPixelFillsDo)
{
    // Premultiplied colours and pixels, the extremes among them: clear, opaque black and white,
    // and opaque colours, which replace the pixel when a fill leaves them opaque.
    std::mt19937 random (11);
    // Each channel is drawn from 0 to alpha, so no channel exceeds its alpha and alpha 0 gives a
    // clear pixel.
    const auto premultiplied = [&random] (int alpha) {
        std::uniform_int_distribution<int> channel (0, alpha);
        return juce::PixelARGB ((juce::uint8) alpha, (juce::uint8) channel (random), (juce::uint8) channel (random), (juce::uint8) channel (random));
    };
    const int alphas[] = { 0, 1, 77, 128, 254, 255 };
    std::vector<juce::PixelARGB> colours, pixels;
    // Three random pairs per combination give 6 × 6 × 3 = 108 entries, which is the longest length
    // tried below.
    for (int colourAlpha : alphas)
        for (int pixelAlpha : alphas)
            for (int i = 0; i < 3; ++i)
            {
                colours.push_back (premultiplied (colourAlpha));
                pixels.push_back (premultiplied (pixelAlpha));
            }

    for (const bool blend : { false, true })
        for (const int fillAlpha : { 0, 1, 100, 254, 255 })
            for (const size_t n : { (size_t) 1, (size_t) 15, (size_t) 17, colours.size() })
            {
                SCOPED_TRACE (juce::String (blend ? "blend" : "fill") + " with alpha " + juce::String (fillAlpha) + ", " + juce::String ((int) n) + " pixels");
                std::vector<std::uint32_t> colourWords, fills, words;
                for (size_t i = 0; i < n; ++i)
                {
                    colourWords.push_back (colours[i].getNativeARGB());
                    fills.push_back ((std::uint32_t) fillAlpha | (blend ? editor::pixels::blendWithExtraAlpha : 0u));
                    words.push_back (pixels[i].getNativeARGB());
                }
                editor::pixels::applyFills (colourWords.data(), fills.data(), words.data(), n);

                for (size_t i = 0; i < n; ++i)
                {
                    auto expected = pixels[i];
                    auto colour = colours[i];
                    if (blend)
                    {
                        expected.blend (colour, (juce::uint32) fillAlpha);
                    }
                    else
                    {
                        colour.multiplyAlpha (fillAlpha);
                        if (colour.getAlpha() == 255)
                            expected = colour;
                        else
                            expected.blend (colour);
                    }
                    // The assertion stops at the first mismatching pixel, and the scoped trace
                    // names the mode, alpha and length.
                    ASSERT_EQ (words[i], expected.getNativeARGB()) << "pixel " << i;
                }
            }
}
