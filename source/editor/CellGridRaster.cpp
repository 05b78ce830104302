/*
 * Reproduces, for a grid of cells over black, the pixels the software renderer gives when filling
 * each cell's rectangle with 1/256-pixel antialiasing. setGeometry rasterises each column and row
 * once into per-axis coverage. It merges pixel rows that cross the same rows the same way into
 * distinct rows, and splits each distinct row into segments of pixels that get the same fills in
 * the same order. Background-only pixels are baked at once; the rest are flattened into per-pass
 * arrays. drawCells runs those passes through applyFills and spreads each segment's result over
 * its pixels in rowPixels. composite then maps every output line to its distinct row and lays the
 * overlay over it.
 */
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

/** Sets a run of pixels to one native-order colour word: a loop the compiler vectorises. */
inline void setRun (juce::uint32* pixels, int count, juce::uint32 colour) noexcept
{
    // jmax turns a negative count into zero, so fill_n writes nothing.
    std::fill_n (pixels, juce::jmax (0, count), colour);
}

// Opaque black in native order: the value every pixel holds before the background's own fill is
// applied in planRow.
const auto backgroundColour = juce::PixelARGB (255, 0, 0, 0).getNativeARGB();
} // namespace

void CellGridRaster::setGeometry (int physicalWidth, int physicalHeight, float scale, float widthPoints, float heightPoints,
                                  const std::vector<Span>& columns, const std::vector<Span>& rows)
{
    // Negative sizes become zero, which makes render return without drawing.
    width = juce::jmax (0, physicalWidth);
    height = juce::jmax (0, physicalHeight);
    numRows = (int) rows.size();
    pixelsPerPoint = scale;

    // The background spans the whole window width and is drawn as cell -1.
    backgroundColumns = coverage (0.0f, widthPoints, true);
    columnCoverage.clear();
    for (const auto& column : columns)
        columnCoverage.push_back (coverage (column.start, column.length, true));

    // Which cell rows, and the background, each pixel row crosses and how.
    std::vector<std::vector<RowCover>> coversOfLine ((size_t) height);
    // Added before any cell row, so on each line the background's cover comes first and its fills
    // lead every pixel's fill list.
    addRowCovers (coverage (0.0f, heightPoints, false), -1, coversOfLine);
    for (int row = 0; row < numRows; ++row)
        addRowCovers (coverage (rows[(size_t) row].start, rows[(size_t) row].length, false), row, coversOfLine);

    distinctRows.clear();
    distinctRowOfLine.assign ((size_t) height, 0);
    for (int y = 0; y < height; ++y)
    {
        const auto& covers = coversOfLine[(size_t) y];
        // A linear search comparing whole cover lists element by element; lines with equal lists
        // share one row of pixels.
        auto found = std::find (distinctRows.begin(), distinctRows.end(), covers);
        if (found == distinctRows.end())
            found = distinctRows.insert (distinctRows.end(), covers);
        distinctRowOfLine[(size_t) y] = (int) (found - distinctRows.begin());
    }
    // One width-long row of words per distinct row, indexed through distinctRowOfLine.
    rowPixels.assign (distinctRows.size() * (size_t) width, 0);
    std::vector<Segment> segments;
    for (size_t row = 0; row < distinctRows.size(); ++row)
        planRow (row, segments);
    planFills (std::move (segments));
}

CellGridRaster::AxisCoverage CellGridRaster::coverage (float startPoints, float lengthPoints, bool horizontal) const
{
    // The same float arithmetic as the renderer: a pure translation leaves the rectangle alone,
    // a scale maps its corners, then the edges are rounded to subpixels. Each axis comes out
    // independently of the other.
    const auto points = horizontal ? juce::Rectangle<float> (startPoints, 0.0f, lengthPoints, 1.0f)
                                   : juce::Rectangle<float> (0.0f, startPoints, 1.0f, lengthPoints);
    const auto area = juce::exactlyEqual (pixelsPerPoint, 1.0f) ? points : points.transformedBy (juce::AffineTransform::scale (pixelsPerPoint));
    // Example at scale 1, start 10.25, length 5.5: low = 2624, high = 4032, so pixel 10 gets alpha
    // 191, pixels 11 to 14 are whole and pixel 15 gets 192.
    const int low = juce::roundToInt ((float) subpixels * (horizontal ? area.getX() : area.getY()));
    const int high = juce::roundToInt ((float) subpixels * (horizontal ? area.getRight() : area.getBottom()));

    AxisCoverage result;
    // An arithmetic shift floors negative values too: low = -64 gives first = -1.
    result.first = low >> 8;
    if ((low >> 8) == (high >> 8))
    {
        // Within one pixel: only that pixel, with the covered fraction.
        result.firstAlpha = high - low;
        // start equal to end means no whole pixels, and lastAlpha stays 0.
        result.start = result.end = result.first + 1;
        return result;
    }

    // A partly covered first pixel gets 255 less its uncovered part (not 256), as in the renderer.
    result.firstAlpha = (low & 255) == 0 ? 0 : 255 - (low & 255);
    // An edge on a pixel boundary gives firstAlpha 0 and makes the first pixel a whole one.
    result.start = (low & 255) == 0 ? result.first : result.first + 1;
    result.lastAlpha = high & 255;
    result.end = high >> 8;
    return result;
}

void CellGridRaster::addRowCovers (const AxisCoverage& vertical, int cellRow, std::vector<std::vector<RowCover>>& coversOfLine) const
{
    // One past the last pixel touched; an extent wholly above or below the image adds nothing.
    const int totalEnd = vertical.end + (vertical.lastAlpha != 0 ? 1 : 0);
    if (totalEnd <= 0 || vertical.first >= height)
        return;

    // A zero alpha, as from a zero length within one pixel, adds no cover.
    if (vertical.firstAlpha != 0 && vertical.first >= 0)
        coversOfLine[(size_t) vertical.first].push_back ({ cellRow, true, vertical.firstAlpha, false });

    const int wholeStart = juce::jmax (0, vertical.start);
    const int wholeEnd = juce::jmin (vertical.end, height);
    for (int y = wholeStart; y < wholeEnd; ++y)
        coversOfLine[(size_t) y].push_back ({ cellRow, false, 255, wholeEnd - wholeStart == 1 });

    if (vertical.lastAlpha != 0 && vertical.end < height)
        coversOfLine[(size_t) vertical.end].push_back ({ cellRow, true, vertical.lastAlpha, false });
}

template <typename Record>
void CellGridRaster::forEachFill (const AxisCoverage& horizontal, const RowCover& cover, int cell, Record&& record) const
{
    using Kind = PixelFill::Kind;
    // The same clipping as addRowCovers, along x against the width.
    const int totalEnd = horizontal.end + (horizontal.lastAlpha != 0 ? 1 : 0);
    if (totalEnd <= 0 || horizontal.first >= width)
        return;

    // Exactly one whole pixel wide with no partial edges becomes a single one-pixel fill.
    if (horizontal.end - horizontal.start == 1 && horizontal.firstAlpha + horizontal.lastAlpha == 0)
    {
        if (cover.partial)
            record (horizontal.start, 1, PixelFill { Kind::blendWithAlpha, (std::uint8_t) cover.alpha, cell });
        else
            record (horizontal.start, 1, PixelFill { Kind::fill, 255, cell });
        return;
    }

    const bool leftEdge = horizontal.firstAlpha != 0 && horizontal.first >= 0;
    const bool rightEdge = horizontal.lastAlpha != 0 && horizontal.end < width;
    const int wholeStart = juce::jmax (0, horizontal.start);
    const int wholeCount = juce::jmin (horizontal.end, width) - wholeStart;

    if (cover.partial)
    {
        if (leftEdge)
            record (horizontal.first, 1, PixelFill { Kind::blendWithAlpha, (std::uint8_t) ((cover.alpha * horizontal.firstAlpha) >> 8), cell });
        if (wholeCount > 0)
            record (wholeStart, wholeCount, PixelFill { Kind::fillWithAlpha, (std::uint8_t) cover.alpha, cell });
        if (rightEdge)
            record (horizontal.end, 1, PixelFill { Kind::blendWithAlpha, (std::uint8_t) ((cover.alpha * horizontal.lastAlpha) >> 8), cell });
        return;
    }

    // Whole rows: a cell with one of them has its edge pixels blended one by one, a taller cell
    // as one-pixel-wide strips, which rounds a little differently.
    const auto edgeKind = cover.singleWholeRow ? Kind::blendWithAlpha : Kind::fillWithAlpha;
    if (leftEdge)
        record (horizontal.first, 1, PixelFill { edgeKind, (std::uint8_t) horizontal.firstAlpha, cell });
    if (wholeCount > 0)
        record (wholeStart, wholeCount, PixelFill { Kind::fill, 255, cell });
    if (rightEdge)
        record (horizontal.end, 1, PixelFill { edgeKind, (std::uint8_t) horizontal.lastAlpha, cell });
}

void CellGridRaster::planRow (size_t row, std::vector<Segment>& segments)
{
    // Every fill of the row as the renderer makes them: the background first, then column by
    // column and, within a column, row by row, the order that decides how a pixel shared by two
    // cells blends.
    std::vector<std::vector<PixelFill>> fillsOfPixel ((size_t) width);
    // Appends the fill to each pixel of the run; forEachFill only passes runs inside the width.
    const auto record = [&fillsOfPixel] (int x, int count, PixelFill fill) {
        for (int i = x; i < x + count; ++i)
            fillsOfPixel[(size_t) i].push_back (fill);
    };
    const auto& covers = distinctRows[row];
    for (const auto& cover : covers)
        if (cover.cellRow < 0)
            forEachFill (backgroundColumns, cover, -1, record);
    for (size_t column = 0; column < columnCoverage.size(); ++column)
        for (const auto& cover : covers)
            if (cover.cellRow >= 0)
                forEachFill (columnCoverage[column], cover, (int) column * numRows + cover.cellRow, record);

    for (int x = 0; x < width;)
    {
        const auto& fills = fillsOfPixel[(size_t) x];
        int count = 1;
        // Neighbouring pixels with equal fill lists come out equal for any colours, so they form
        // one segment.
        while (x + count < width && fillsOfPixel[(size_t) (x + count)] == fills)
            ++count;

        Segment segment;
        segment.offset = row * (size_t) width + (size_t) x;
        segment.count = count;
        size_t next = 0;
        // The background fills are applied now, through the same applyFills the frame passes use,
        // to segment.start, which begins at zero.
        for (; next < fills.size() && fills[next].cell < 0; ++next)
        {
            const auto word = fillWord (fills[next]);
            editor::pixels::applyFills (&backgroundColour, &word, &segment.start, 1);
        }
        segment.fills.assign (fills.begin() + (std::ptrdiff_t) next, fills.end());
        jassert (std::all_of (segment.fills.begin(), segment.fills.end(), [] (const PixelFill& fill) { return fill.cell >= 0; }));

        // A pixel touched only by the background gets its final value now and needs no segment.
        if (segment.fills.empty())
            setRun (rowPixels.data() + segment.offset, count, segment.start); // background only: the same in every frame
        else
            segments.push_back (std::move (segment));
        x += count;
    }
}

void CellGridRaster::planFills (std::vector<Segment> segments)
{
    // Most fills first, so the segments still needing a k-th fill are always a prefix; the break
    // below relies on this, and stability keeps equal counts in row order.
    std::stable_sort (segments.begin(), segments.end(), [] (const Segment& a, const Segment& b) { return a.fills.size() > b.fills.size(); });

    segmentOffsets.clear();
    segmentCounts.clear();
    segmentStarts.clear();
    for (const auto& segment : segments)
    {
        segmentOffsets.push_back (segment.offset);
        segmentCounts.push_back (segment.count);
        segmentStarts.push_back (segment.start);
    }
    // Sized to the segment count, the most any pass needs.
    segmentValues.assign (segments.size(), 0);
    passColours.assign (segments.size(), 0);

    fillsInPass.clear();
    passStart.clear();
    fillCells.clear();
    fillWords.clear();
    // The number of passes is the largest fill count, that of the first segment after sorting.
    const size_t passes = segments.empty() ? 0 : segments.front().fills.size();
    for (size_t pass = 0; pass < passes; ++pass)
    {
        // Where pass k's cells and words begin in fillCells and fillWords.
        passStart.push_back (fillCells.size());
        for (const auto& segment : segments)
        {
            if (segment.fills.size() <= pass)
                break;
            fillCells.push_back (segment.fills[pass].cell);
            fillWords.push_back (fillWord (segment.fills[pass]));
        }
        fillsInPass.push_back (fillCells.size() - passStart.back());
    }
}

void CellGridRaster::render (const juce::PixelARGB* cellColours, const juce::Image& overlay, juce::Image& target)
{
    // An empty geometry leaves the target as it is.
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
    // Every segment's pixel at once, fill by fill, then each spread over its pixels.
    std::copy (segmentStarts.begin(), segmentStarts.end(), segmentValues.begin());
    for (size_t pass = 0; pass < fillsInPass.size(); ++pass)
    {
        const auto* cells = fillCells.data() + passStart[pass];
        for (size_t i = 0; i < fillsInPass[pass]; ++i)
            passColours[i] = cellColours[cells[i]].getNativeARGB();
        editor::pixels::applyFills (passColours.data(), fillWords.data() + passStart[pass], segmentValues.data(), fillsInPass[pass]);
    }
    // Each segment's one value is copied over all its pixels.
    for (size_t i = 0; i < segmentValues.size(); ++i)
        setRun (rowPixels.data() + segmentOffsets[i], segmentCounts[i], segmentValues[i]);
}

std::uint32_t CellGridRaster::fillWord (PixelFill fill) noexcept
{
    switch (fill.kind)
    {
        case PixelFill::Kind::blendWithAlpha:
            // The flag bit sits above the alpha byte and marks the extra-alpha blend.
            return fill.alpha | editor::pixels::blendWithExtraAlpha;
        case PixelFill::Kind::fillWithAlpha:
            return fill.alpha;
        case PixelFill::Kind::fill:
            break;
    }
    return 255u; // multiplying by 255 leaves a colour as it is
}

void CellGridRaster::composite (const juce::Image& overlay, juce::Rectangle<int> area, juce::Image& target) const
{
    // Clipped to the geometry and to what the target holds from its top left: area (0, 64, 600,
    // 64) with a 600 by 16 target becomes (0, 64, 600, 16).
    area = area.getIntersection ({ 0, 0, width, height }).getIntersection (target.getBounds() + area.getPosition());
    if (area.isEmpty())
        return;

    // The overlay is used only when it is ARGB and exactly the geometry's size; otherwise the
    // layer wraps the target and is never read.
    const bool hasOverlay = overlay.getFormat() == juce::Image::ARGB && overlay.getWidth() == width && overlay.getHeight() == height;
    const juce::Image::BitmapData destination (target, 0, 0, area.getWidth(), area.getHeight(), juce::Image::BitmapData::writeOnly);
    const juce::Image::BitmapData layer (hasOverlay ? overlay : target, juce::Image::BitmapData::readOnly);
    // The kernel needs four-byte pixels on both sides and the byte layout checked above.
    const bool useKernel = hasOverlay && pixelLayoutSuitsTheKernel && destination.pixelStride == 4 && layer.pixelStride == 4;

    for (int y = area.getY(); y < area.getBottom(); ++y)
    {
        // Every output line reads the row of its distinct row, starting at the area's left edge.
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
            // Fallback per pixel: the overlay is blended over the grid pixel, then its colour is
            // stored at the destination's own pixel stride.
            auto pixel = reinterpret_cast<const juce::PixelARGB*> (grid)[x];
            if (hasOverlay)
                pixel.blend (*reinterpret_cast<const juce::PixelARGB*> (layer.getPixelPointer (area.getX() + x, y)));
            reinterpret_cast<juce::PixelRGB*> (out + x * destination.pixelStride)->set (pixel);
        }
    }
}
