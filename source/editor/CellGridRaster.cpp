#include "CellGridRaster.h"

#include "PixelKernels.h"
#include "RgbxPixelData.h"

#include <algorithm>

namespace
{
// The renderer's subpixel resolution: edges are placed to 1/256 of a pixel.
constexpr int subpixels = 256;

// The SIMD composite reads and writes four-byte pixels with alpha last, and the window image keeps
// an RGB pixel's colour bytes where an ARGB pixel has them: true of JUCE's pixel layouts on
// little-endian machines other than Android.
constexpr bool pixelLayoutSuitsTheKernel = (int) juce::PixelARGB::indexA == 3 && (int) juce::PixelARGB::indexR == (int) juce::PixelRGB::indexR
                                           && (int) juce::PixelARGB::indexG == (int) juce::PixelRGB::indexG
                                           && (int) juce::PixelARGB::indexB == (int) juce::PixelRGB::indexB;

// The renderer's three ways of putting a colour on pixels, each rounding its own way.
inline void blendPixel (juce::PixelARGB& pixel, juce::PixelARGB colour, int alpha) noexcept
{
    pixel.blend (colour, (juce::uint32) alpha);
}

/** Blends `colour` over every pixel of a run. A run mostly crosses one cell over one background
    colour, so the blend is worked out once per distinct pixel met, not once per pixel. */
inline void blendRun (juce::PixelARGB* pixels, int count, juce::PixelARGB colour) noexcept
{
    if (count <= 0)
        return;
    auto before = pixels[0];
    auto after = before;
    after.blend (colour);
    for (int i = 0; i < count; ++i)
    {
        if (pixels[i].getNativeARGB() != before.getNativeARGB())
        {
            before = pixels[i];
            after = before;
            after.blend (colour);
        }
        pixels[i] = after;
    }
}

/** Sets a run of pixels to one colour, as words: a loop the compiler vectorises, which it does
    not do for the pixel type itself. */
inline void setRun (juce::PixelARGB* pixels, int count, juce::PixelARGB colour) noexcept
{
    static_assert (sizeof (juce::PixelARGB) == sizeof (juce::uint32));
    std::fill_n (reinterpret_cast<juce::uint32*> (pixels), juce::jmax (0, count), colour.getNativeARGB());
}

inline void fillLine (juce::PixelARGB* pixels, int count, juce::PixelARGB colour, int alpha) noexcept
{
    colour.multiplyAlpha (alpha);
    if (colour.getAlpha() >= 0xff)
        setRun (pixels, count, colour);
    else
        blendRun (pixels, count, colour);
}

inline void fillLineFull (juce::PixelARGB* pixels, int count, juce::PixelARGB colour) noexcept
{
    if (colour.getAlpha() >= 0xff)
        setRun (pixels, count, colour);
    else
        blendRun (pixels, count, colour);
}
} // namespace

void CellGridRaster::setGeometry (int physicalWidth, int physicalHeight, float scale, float widthPoints, float heightPoints,
                                  const std::vector<Span>& columns, const std::vector<Span>& rows)
{
    width = juce::jmax (0, physicalWidth);
    height = juce::jmax (0, physicalHeight);
    numRows = (int) rows.size();
    pixelsPerPoint = scale;

    backgroundColumns = coverage (0.0f, widthPoints, true);
    columnCoverage.clear();
    for (const auto& column : columns)
        columnCoverage.push_back (coverage (column.start, column.length, true));

    // Which cell rows, and the background, each pixel row crosses and how.
    std::vector<std::vector<RowCover>> coversOfLine ((size_t) height);
    addRowCovers (coverage (0.0f, heightPoints, false), -1, coversOfLine);
    for (int row = 0; row < numRows; ++row)
        addRowCovers (coverage (rows[(size_t) row].start, rows[(size_t) row].length, false), row, coversOfLine);

    distinctRows.clear();
    distinctRowOfLine.assign ((size_t) height, 0);
    for (int y = 0; y < height; ++y)
    {
        const auto& covers = coversOfLine[(size_t) y];
        auto found = std::find (distinctRows.begin(), distinctRows.end(), covers);
        if (found == distinctRows.end())
            found = distinctRows.insert (distinctRows.end(), covers);
        distinctRowOfLine[(size_t) y] = (int) (found - distinctRows.begin());
    }
    rowPixels.assign (distinctRows.size() * (size_t) width, juce::PixelARGB (0, 0, 0, 0));
}

CellGridRaster::AxisCoverage CellGridRaster::coverage (float startPoints, float lengthPoints, bool horizontal) const
{
    // The same float arithmetic as the renderer: a pure translation leaves the rectangle alone,
    // a scale maps its corners, then the edges are rounded to subpixels. Each axis comes out
    // independently of the other.
    const auto points = horizontal ? juce::Rectangle<float> (startPoints, 0.0f, lengthPoints, 1.0f)
                                   : juce::Rectangle<float> (0.0f, startPoints, 1.0f, lengthPoints);
    const auto area = juce::exactlyEqual (pixelsPerPoint, 1.0f) ? points : points.transformedBy (juce::AffineTransform::scale (pixelsPerPoint));
    const int low = juce::roundToInt ((float) subpixels * (horizontal ? area.getX() : area.getY()));
    const int high = juce::roundToInt ((float) subpixels * (horizontal ? area.getRight() : area.getBottom()));

    AxisCoverage result;
    result.first = low >> 8;
    if ((low >> 8) == (high >> 8))
    {
        // Within one pixel: only that pixel, with the covered fraction.
        result.firstAlpha = high - low;
        result.start = result.end = result.first + 1;
        return result;
    }

    // A partly covered first pixel gets 255 less its uncovered part (not 256), as in the renderer.
    result.firstAlpha = (low & 255) == 0 ? 0 : 255 - (low & 255);
    result.start = (low & 255) == 0 ? result.first : result.first + 1;
    result.lastAlpha = high & 255;
    result.end = high >> 8;
    return result;
}

void CellGridRaster::addRowCovers (const AxisCoverage& vertical, int cellRow, std::vector<std::vector<RowCover>>& coversOfLine) const
{
    const int totalEnd = vertical.end + (vertical.lastAlpha != 0 ? 1 : 0);
    if (totalEnd <= 0 || vertical.first >= height)
        return;

    if (vertical.firstAlpha != 0 && vertical.first >= 0)
        coversOfLine[(size_t) vertical.first].push_back ({ cellRow, true, vertical.firstAlpha, false });

    const int wholeStart = juce::jmax (0, vertical.start);
    const int wholeEnd = juce::jmin (vertical.end, height);
    for (int y = wholeStart; y < wholeEnd; ++y)
        coversOfLine[(size_t) y].push_back ({ cellRow, false, 255, wholeEnd - wholeStart == 1 });

    if (vertical.lastAlpha != 0 && vertical.end < height)
        coversOfLine[(size_t) vertical.end].push_back ({ cellRow, true, vertical.lastAlpha, false });
}

void CellGridRaster::fillRow (juce::PixelARGB* line, const AxisCoverage& horizontal, const RowCover& cover, juce::PixelARGB colour) const
{
    const int totalEnd = horizontal.end + (horizontal.lastAlpha != 0 ? 1 : 0);
    if (totalEnd <= 0 || horizontal.first >= width)
        return;

    if (horizontal.end - horizontal.start == 1 && horizontal.firstAlpha + horizontal.lastAlpha == 0)
    {
        if (cover.partial)
            blendPixel (line[horizontal.start], colour, cover.alpha);
        else
            fillLineFull (line + horizontal.start, 1, colour);
        return;
    }

    const bool leftEdge = horizontal.firstAlpha != 0 && horizontal.first >= 0;
    const bool rightEdge = horizontal.lastAlpha != 0 && horizontal.end < width;
    const int wholeStart = juce::jmax (0, horizontal.start);
    const int wholeCount = juce::jmin (horizontal.end, width) - wholeStart;

    if (cover.partial)
    {
        if (leftEdge)
            blendPixel (line[horizontal.first], colour, (cover.alpha * horizontal.firstAlpha) >> 8);
        if (wholeCount > 0)
            fillLine (line + wholeStart, wholeCount, colour, cover.alpha);
        if (rightEdge)
            blendPixel (line[horizontal.end], colour, (cover.alpha * horizontal.lastAlpha) >> 8);
        return;
    }

    // Whole rows: a cell with one of them has its edge pixels blended one by one, a taller cell
    // as one-pixel-wide strips, which rounds a little differently.
    if (leftEdge)
    {
        if (cover.singleWholeRow)
            blendPixel (line[horizontal.first], colour, horizontal.firstAlpha);
        else
            fillLine (line + horizontal.first, 1, colour, horizontal.firstAlpha);
    }
    if (wholeCount > 0)
        fillLineFull (line + wholeStart, wholeCount, colour);
    if (rightEdge)
    {
        if (cover.singleWholeRow)
            blendPixel (line[horizontal.end], colour, horizontal.lastAlpha);
        else
            fillLine (line + horizontal.end, 1, colour, horizontal.lastAlpha);
    }
}

void CellGridRaster::drawRow (juce::PixelARGB* line, const std::vector<RowCover>& covers, const juce::PixelARGB* cellColours) const
{
    setRun (line, width, juce::PixelARGB (0, 0, 0, 0));
    for (const auto& cover : covers)
        if (cover.cellRow < 0)
            fillRow (line, backgroundColumns, cover, juce::PixelARGB (255, 0, 0, 0));

    // Column by column and, within a column, row by row: the order in which the cells are filled,
    // which decides how a pixel shared by two cells blends.
    for (size_t column = 0; column < columnCoverage.size(); ++column)
        for (const auto& cover : covers)
            if (cover.cellRow >= 0)
                fillRow (line, columnCoverage[column], cover, cellColours[column * (size_t) numRows + (size_t) cover.cellRow]);
}

void CellGridRaster::render (const juce::PixelARGB* cellColours, const juce::Image& overlay, juce::Image& target)
{
    if (width == 0 || height == 0)
        return;

    drawCells (cellColours);
    // Opaque, so the renderer copies it onto the screen instead of blending it, a word per pixel.
    if (! RgbxPixelData::isRgbx (target) || target.getWidth() != width || target.getHeight() != height)
        target = RgbxPixelData::create (width, height);
    composite (overlay, { 0, 0, width, height }, target);
}

void CellGridRaster::drawCells (const juce::PixelARGB* cellColours)
{
    for (size_t row = 0; row < distinctRows.size(); ++row)
        drawRow (rowPixels.data() + row * (size_t) width, distinctRows[row], cellColours);
}

void CellGridRaster::composite (const juce::Image& overlay, juce::Rectangle<int> area, juce::Image& target) const
{
    area = area.getIntersection ({ 0, 0, width, height }).getIntersection (target.getBounds() + area.getPosition());
    if (area.isEmpty())
        return;

    const bool hasOverlay = overlay.getFormat() == juce::Image::ARGB && overlay.getWidth() == width && overlay.getHeight() == height;
    const juce::Image::BitmapData destination (target, 0, 0, area.getWidth(), area.getHeight(), juce::Image::BitmapData::writeOnly);
    const juce::Image::BitmapData layer (hasOverlay ? overlay : target, juce::Image::BitmapData::readOnly);
    const bool useKernel = hasOverlay && pixelLayoutSuitsTheKernel && destination.pixelStride == 4 && layer.pixelStride == 4;

    for (int y = area.getY(); y < area.getBottom(); ++y)
    {
        const auto* grid = rowPixels.data() + (size_t) distinctRowOfLine[(size_t) y] * (size_t) width + (size_t) area.getX();
        auto* out = destination.getLinePointer (y - area.getY());
        if (useKernel)
        {
            editor::pixels::compositeOverOpaque (reinterpret_cast<const std::uint8_t*> (grid), layer.getPixelPointer (area.getX(), y), out,
                                                 (size_t) area.getWidth());
            continue;
        }

        for (int x = 0; x < area.getWidth(); ++x)
        {
            auto pixel = grid[x];
            if (hasOverlay)
                pixel.blend (*reinterpret_cast<const juce::PixelARGB*> (layer.getPixelPointer (area.getX() + x, y)));
            reinterpret_cast<juce::PixelRGB*> (out + x * destination.pixelStride)->set (pixel);
        }
    }
}
