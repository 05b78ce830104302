#pragma once

#include <juce_graphics/juce_graphics.h>

#include <cstdint>
#include <vector>

/** Draws a grid of filled rectangles ("cells") over opaque black into an image of physical pixels,
    with the same pixels JUCE's software renderer gives when a window filled with
    `Graphics::fillRect (Rectangle<float>)` cell by cell in column order is painted whole: edges
    antialiased to 1/256 of a pixel, a cell's edge pixel blended over its neighbour's. The renderer
    works out every cell's edges at every fill; here they are worked out once per size and scale,
    pixel rows that cross the same cells with the same coverage are drawn once, a run of pixels
    filled the same ways is worked out once, and a layer of the same size is composited over the
    result in one pass, so the window's own pixels come out as one opaque image. Message thread. */
class CellGridRaster
{
public:
    /** A span of a cell along one axis, in points. */
    struct Span
    {
        float start = 0.0f, length = 0.0f;
    };

    /** Sets the image size in physical pixels, the physical pixels per point and the cells: column
        c and row r make the rectangle (columns[c], rows[r]) in points; the window (0, 0,
        `widthPoints`, `heightPoints`) is filled black first. */
    void setGeometry (int physicalWidth, int physicalHeight, float scale, float widthPoints, float heightPoints,
                      const std::vector<Span>& columns, const std::vector<Span>& rows);

    /** Draws the cells in the premultiplied colours `cellColours` (column c and row r at
        c * numRows + r) and the ARGB `overlay` over them (when it has the geometry's size) into
        `target`, which it makes an opaque RGB image of the geometry's size with a word per pixel
        (RgbxPixelData) if it is not one. */
    void render (const juce::PixelARGB* cellColours, const juce::Image& overlay, juce::Image& target);

    /** The first half of render(): the cells in `cellColours` (as there), kept for composite(). */
    void drawCells (const juce::PixelARGB* cellColours);

    /** The second half of render(), for part of the picture: the pixels of `area` (physical pixels,
        limited to the geometry's size and to what `target` holds) of the cells last drawn with the
        `overlay` over them, into `target` from its top left. A target that is a small image of a
        few rows, composited and put on the screen in turns, stays in the processor's cache. */
    void composite (const juce::Image& overlay, juce::Rectangle<int> area, juce::Image& target) const;

private:
    /** A rectangle's extent along one axis as the renderer rasterises it (1/256 pixel precision):
        a partly covered first pixel, whole pixels from `start` to `end`, a partly covered last
        pixel at `end`. */
    struct AxisCoverage
    {
        int first = 0, firstAlpha = 0, start = 0, end = 0, lastAlpha = 0;
    };

    /** How one cell row (or the background, row -1) covers one pixel row: partly, with `alpha`,
        or wholly; whole rows are drawn differently at their edges when the cell has just one. */
    struct RowCover
    {
        int cellRow = 0;
        bool partial = false;
        int alpha = 255;
        bool singleWholeRow = false;

        bool operator== (const RowCover& other) const
        {
            return cellRow == other.cellRow && partial == other.partial && alpha == other.alpha && singleWholeRow == other.singleWholeRow;
        }
    };

    /** One of the renderer's three ways of putting a colour on a pixel, each rounding its own
        way: blended with an extra alpha, multiplied by an alpha and then set or blended, or set
        or blended as it is. `cell` is the cell whose colour it puts, or -1 for the black
        background. */
    struct PixelFill
    {
        enum class Kind : std::uint8_t
        {
            blendWithAlpha,
            fillWithAlpha,
            fill
        };

        Kind kind = Kind::fill;
        std::uint8_t alpha = 255;
        int cell = -1;

        bool operator== (const PixelFill& other) const { return kind == other.kind && alpha == other.alpha && cell == other.cell; }
    };

    /** Pixels of one distinct row that the renderer fills in the same ways in the same order, so
        that they come out equal whatever the colours: found once per geometry, worked out once per
        frame. `start` is the pixel (a native-order word) after the background's fills, which never
        change; `fills` are the cells' fills that follow. */
    struct Segment
    {
        size_t offset = 0;
        int count = 0;
        std::uint32_t start = 0;
        std::vector<PixelFill> fills;
    };

    AxisCoverage coverage (float startPoints, float lengthPoints, bool horizontal) const;
    void addRowCovers (const AxisCoverage& vertical, int cellRow, std::vector<std::vector<RowCover>>& coversOfLine) const;
    template <typename Record>
    void forEachFill (const AxisCoverage& horizontal, const RowCover& cover, int cell, Record&& record) const;
    void planRow (size_t row, std::vector<Segment>& segments);
    void planFills (std::vector<Segment> segments);
    /** The fill as editor::pixels::applyFills takes it. */
    static std::uint32_t fillWord (PixelFill fill) noexcept;

    int width = 0, height = 0, numRows = 0;
    float pixelsPerPoint = 1.0f;
    AxisCoverage backgroundColumns;
    std::vector<AxisCoverage> columnCoverage;
    std::vector<std::vector<RowCover>> distinctRows;
    std::vector<int> distinctRowOfLine;
    std::vector<juce::uint32> rowPixels; // native-order premultiplied ARGB words, a distinct row after another

    // The segments of all distinct rows, most fills first, as arrays the SIMD fills run along:
    // fill k of the first fillsInPass[k] segments is cell fillCells[passStart[k] + i] with
    // fillWords[passStart[k] + i] (editor::pixels::applyFills).
    std::vector<size_t> segmentOffsets;
    std::vector<int> segmentCounts;
    std::vector<std::uint32_t> segmentStarts, segmentValues, passColours;
    std::vector<size_t> fillsInPass, passStart;
    std::vector<int> fillCells;
    std::vector<std::uint32_t> fillWords;
};
