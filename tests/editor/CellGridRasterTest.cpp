// The backdrop's grid drawn by CellGridRaster against the same cells filled one by one with the
// software renderer: the same pixels, at the editor's cell layout and at sizes and scales where
// cell edges fall anywhere within a pixel.

#include <gtest/gtest.h>

#include "editor/CellGridRaster.h"
#include "helpers/ImageChecks.h"

#include <random>

namespace
{
struct Grid
{
    int columns, rows;
    float width, height, scale;
};

/** Cell spans as the editor lays them out: 95 % of the pitch. */
std::vector<CellGridRaster::Span> spans (int count, float extent)
{
    std::vector<CellGridRaster::Span> result;
    for (int i = 0; i < count; ++i)
        result.push_back ({ ((float) i * (1.0f / (float) count)) * extent, 0.95f / (float) count * extent });
    return result;
}

std::vector<juce::Colour> randomColours (int count, unsigned seed)
{
    std::mt19937 random (seed);
    std::uniform_real_distribution<float> unit (0.0f, 1.0f);
    std::vector<juce::Colour> colours;
    for (int i = 0; i < count; ++i)
        colours.push_back (juce::Colour::fromFloatRGBA (unit (random), unit (random), unit (random), 0.2f + 0.8f * unit (random)));
    return colours;
}

/** The premultiplied pixels the renderer fills with for these colours. */
std::vector<juce::PixelARGB> premultiplied (const std::vector<juce::Colour>& colours)
{
    std::vector<juce::PixelARGB> pixels;
    for (const auto& colour : colours)
        pixels.push_back (colour.getPixelARGB());
    return pixels;
}

/** The grid as the renderer draws it: black, then one fillRect per cell in column order. */
juce::Image drawnByTheRenderer (const Grid& grid, const std::vector<juce::Colour>& colours, int physicalWidth, int physicalHeight)
{
    auto image = imageChecks::blank (physicalWidth, physicalHeight);
    juce::Graphics g (image);
    g.addTransform (juce::AffineTransform::scale (grid.scale));
    g.setColour (juce::Colour (0xff000000));
    g.fillRect (juce::Rectangle<float> (0.0f, 0.0f, grid.width, grid.height));
    const auto columns = spans (grid.columns, grid.width);
    const auto rows = spans (grid.rows, grid.height);
    for (int c = 0; c < grid.columns; ++c)
        for (int r = 0; r < grid.rows; ++r)
        {
            g.setColour (colours[(size_t) (c * grid.rows + r)]);
            g.fillRect (juce::Rectangle<float> (columns[(size_t) c].start, rows[(size_t) r].start, columns[(size_t) c].length, rows[(size_t) r].length));
        }
    return image;
}
} // namespace

TEST (CellGridRaster, GivesTheRenderersPixelsForEveryCellLayoutAndScale)
{
    const Grid grids[] = {
        { 57, 15, 600.0f, 158.0f, 1.0f }, // the editor
        { 57, 15, 600.0f, 158.0f, 2.0f }, // the editor on a HiDPI screen
        { 57, 15, 600.0f, 158.0f, 1.5f },
        { 57, 15, 613.0f, 171.0f, 1.0f },
        { 7, 5, 33.0f, 21.0f, 3.0f },     // cells wider than their gaps by little
        { 40, 30, 37.0f, 29.0f, 1.0f },   // cells narrower than a pixel
    };

    for (const auto& grid : grids)
    {
        SCOPED_TRACE (juce::String (grid.columns) + " x " + juce::String (grid.rows) + " cells in " + juce::String (grid.width) + " x "
                      + juce::String (grid.height) + " at scale " + juce::String (grid.scale));
        const int physicalWidth = juce::roundToInt (grid.width * grid.scale);
        const int physicalHeight = juce::roundToInt (grid.height * grid.scale);
        const auto colours = randomColours (grid.columns * grid.rows, 7);

        CellGridRaster raster;
        raster.setGeometry (physicalWidth, physicalHeight, grid.scale, grid.width, grid.height, spans (grid.columns, grid.width), spans (grid.rows, grid.height));
        juce::Image drawn;
        raster.render (premultiplied (colours).data(), {}, drawn);

        const auto expected = drawnByTheRenderer (grid, colours, physicalWidth, physicalHeight);
        ASSERT_EQ (drawn.getBounds(), expected.getBounds());
        EXPECT_EQ (imageChecks::countDifferences (drawn, expected), 0);

        // The same with a layer over it, composited as drawImage composites it.
        auto layer = imageChecks::blank (physicalWidth, physicalHeight);
        {
            juce::Graphics g (layer);
            g.setGradientFill (juce::ColourGradient (juce::Colour (0xc0ffe0a0), 0.0f, 0.0f, juce::Colour (0x10a0c0ff), (float) physicalWidth, (float) physicalHeight, false));
            g.fillAll();
        }
        raster.render (premultiplied (colours).data(), layer, drawn);
        ASSERT_EQ (drawn.getFormat(), juce::Image::RGB) << "opaque, for a plain copy onto the screen";
        ASSERT_EQ (juce::Image::BitmapData (drawn, juce::Image::BitmapData::readOnly).pixelStride, 4) << "a word per pixel, as the composite writes it";
        auto expectedWithLayer = expected.createCopy();
        {
            juce::Graphics g (expectedWithLayer);
            g.drawImageAt (layer, 0, 0);
        }
        EXPECT_EQ (imageChecks::countDifferences (drawn, expectedWithLayer), 0);

        // Onto a window's ARGB backing image, untransformed and offset as a window at a
        // position would be, it is copied pixel for pixel.
        auto window = imageChecks::blank (physicalWidth + 5, physicalHeight + 2);
        {
            juce::Graphics g (window);
            g.fillAll (juce::Colour (0x80204060));
            g.drawImageAt (drawn, 3, 1);
        }
        EXPECT_EQ (imageChecks::countDifferences (window.getClippedImage (drawn.getBounds() + juce::Point<int> (3, 1)), expectedWithLayer), 0);
        EXPECT_EQ (window.getPixelAt (physicalWidth + 3, physicalHeight).getARGB(), window.getPixelAt (0, 0).getARGB())
            << "right of the image, the window's own pixels";
    }
}

TEST (CellGridRaster, DrawsNothingBeforeItHasAGeometryAndTakesNewColoursEachTime)
{
    CellGridRaster raster;
    juce::Image untouched;
    raster.render (nullptr, {}, untouched);
    EXPECT_TRUE (untouched.isNull());

    raster.setGeometry (60, 20, 1.0f, 60.0f, 20.0f, spans (6, 60.0f), spans (2, 20.0f));
    juce::Image drawn;
    const std::vector<juce::PixelARGB> red (12, juce::PixelARGB (255, 255, 0, 0)), blue (12, juce::PixelARGB (255, 0, 0, 255));
    raster.render (red.data(), {}, drawn);
    EXPECT_EQ (drawn.getPixelAt (5, 5).getARGB(), 0xffff0000u);
    raster.render (blue.data(), {}, drawn);
    EXPECT_EQ (drawn.getPixelAt (5, 5).getARGB(), 0xff0000ffu);
}
