/*
 * Implements a software ImagePixelData whose RGB pixels take four bytes each in one heap block,
 * with rows packed and no padding (lineStride = 4 * width). initialiseBitmapData hands out
 * pointers into that block, createLowLevelContext wraps this same data in a software renderer, and
 * clone copies the bytes into a fresh instance. Both routes that can write send a data-change
 * message first.
 */
#include "RgbxPixelData.h"

// Both sizes are raised to at least 1, so a 0 x 5 request makes a 1 x 5 image with a 4-byte line
// stride.
RgbxPixelData::RgbxPixelData (int widthPixels, int heightPixels) :
    juce::ImagePixelData (juce::Image::RGB, juce::jmax (1, widthPixels), juce::jmax (1, heightPixels)),
    lineStride (bytesPerPixel * juce::jmax (1, widthPixels))
{
    // Opaque black: colour bytes 0 and the spare byte 0xff, so each word is also a valid
    // opaque ARGB pixel.
    const auto count = (size_t) width * (size_t) height;
    pixels.malloc (count * bytesPerPixel);
    const auto black = juce::PixelARGB (255, 0, 0, 0).getNativeARGB();
    for (size_t i = 0; i < count; ++i)
        std::memcpy (pixels + i * bytesPerPixel, &black, bytesPerPixel);
}

juce::Image RgbxPixelData::create (int widthPixels, int heightPixels)
{
    return juce::Image (new RgbxPixelData (widthPixels, heightPixels));
}

bool RgbxPixelData::isRgbx (const juce::Image& image)
{
    if (image.getFormat() != juce::Image::RGB)
        return false;
    const juce::Image::BitmapData data (image, juce::Image::BitmapData::readOnly);
    // The format alone cannot tell the two apart; the pixel stride separates this layout from an
    // RGB image with another pixel size.
    return data.pixelStride == bytesPerPixel;
}

std::unique_ptr<juce::LowLevelGraphicsContext> RgbxPixelData::createLowLevelContext()
{
    sendDataChangeMessage();
    return std::make_unique<juce::LowLevelGraphicsSoftwareRenderer> (juce::Image (*this));
}

juce::ImagePixelData::Ptr RgbxPixelData::clone()
{
    auto* copy = new RgbxPixelData (width, height);
    // Rows have no padding, so the whole image is one contiguous copy of lineStride * height
    // bytes; a 10 x 2 image copies 80 bytes.
    std::memcpy (copy->pixels, pixels, (size_t) lineStride * (size_t) height);
    return *copy;
}

std::unique_ptr<juce::ImageType> RgbxPixelData::createType() const
{
    return std::make_unique<juce::SoftwareImageType>();
}

void RgbxPixelData::initialiseBitmapData (juce::Image::BitmapData& bitmap, int x, int y, juce::Image::BitmapData::ReadWriteMode mode)
{
    // Pixel (3, 2) in a 10-pixel-wide image sits at 3 * 4 + 2 * 40 = 92 bytes. The size counts
    // from there to the end of the block.
    const auto offset = (size_t) x * bytesPerPixel + (size_t) y * (size_t) lineStride;
    bitmap.data = pixels + offset;
    bitmap.size = (size_t) height * (size_t) lineStride - offset;
    bitmap.pixelFormat = pixelFormat;
    bitmap.lineStride = lineStride;
    bitmap.pixelStride = bytesPerPixel;

    // Only writable access marks the image as changed; read-only views send no message.
    if (mode != juce::Image::BitmapData::readOnly)
        sendDataChangeMessage();
}
