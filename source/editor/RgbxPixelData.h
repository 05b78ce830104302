#pragma once

#include <juce_graphics/juce_graphics.h>

/** An opaque (Image::RGB) image whose pixels each fill a four-byte word, the colour bytes where
    an ARGB pixel has them and the fourth byte 0xff. A window's backing image is ARGB: drawn onto
    it untransformed, this image is one OR per pixel, where a three-byte RGB image needs its
    bytes shuffled into words, and a composite writing it stores whole words. Everything else
    (drawing into it, reading it, copying it) behaves as for any software image. */
class RgbxPixelData final : public juce::ImagePixelData
{
public:
    /** An image of at least 1 x 1 pixels, cleared to opaque black. */
    RgbxPixelData (int widthPixels, int heightPixels);

    /** A new image of this kind, as a juce::Image. */
    static juce::Image create (int widthPixels, int heightPixels);

    /** True for an image laid out as this kind (RGB, four bytes per pixel), however it was made. */
    static bool isRgbx (const juce::Image& image);

    std::unique_ptr<juce::LowLevelGraphicsContext> createLowLevelContext() override;
    juce::ImagePixelData::Ptr clone() override;
    std::unique_ptr<juce::ImageType> createType() const override;
    void initialiseBitmapData (juce::Image::BitmapData& bitmap, int x, int y, juce::Image::BitmapData::ReadWriteMode mode) override;

private:
    static constexpr int bytesPerPixel = 4;

    int lineStride = 0;
    juce::HeapBlock<juce::uint8> pixels;

    JUCE_LEAK_DETECTOR (RgbxPixelData)
};
