#include "Artwork.h"
#include "Noise.h"

namespace artwork
{
namespace
{
constexpr int textureSize = 341;

struct Rgb
{
    float r, g, b;
};

// Corner colours: warm cream, pale yellow, pink and lavender.
constexpr Rgb topLeft { 255.0f, 248.0f, 240.0f };
constexpr Rgb topRight { 255.0f, 255.0f, 219.0f };
constexpr Rgb bottomLeft { 255.0f, 212.0f, 250.0f };
constexpr Rgb bottomRight { 204.0f, 153.0f, 255.0f };

Rgb mix (Rgb a, Rgb b, float t)
{
    return { a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t };
}

/** Opacity (0..255) along the diagonal d in [0, 1]: a bright wash in the top left corner, a long
    even plateau (where the grain does its work) and a fade to almost nothing at the bottom right. */
float alongDiagonalAlpha (float d)
{
    if (d < 0.16f)
    {
        const float t = 1.0f - d / 0.16f;
        return 62.0f + 88.0f * t * t;
    }
    if (d < 0.84f)
        return 62.0f - 12.0f * (d - 0.16f) / 0.68f;

    const float t = (d - 0.84f) / 0.16f;
    return 50.0f - 45.0f * std::pow (t, 0.8f);
}

uint8_t toByte (float value)
{
    return (uint8_t) juce::jlimit (0, 255, (int) std::lround (value));
}
} // namespace

juce::Image drawGradientTexture()
{
    juce::Image image (juce::Image::ARGB, textureSize, textureSize, true);
    juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);

    for (int y = 0; y < textureSize; ++y)
    {
        for (int x = 0; x < textureSize; ++x)
        {
            const float u = (float) x / (float) (textureSize - 1);
            const float v = (float) y / (float) (textureSize - 1);

            // Large, soft clouds keep the wash from looking like a plain ramp; the per-pixel grain
            // is mostly luminance, a little chroma, like film grain.
            const float cloud = noise::smooth2D (u * 5.0f, v * 5.0f, 11) * 0.6f + noise::smooth2D (u * 13.0f, v * 13.0f, 12) * 0.4f;
            const float grain = noise::white (x, y, 21);
            const float chroma = noise::white (x, y, 22);

            const auto colour = mix (mix (topLeft, topRight, u), mix (bottomLeft, bottomRight, u), v);
            const float shade = 1.0f + 0.035f * grain + 0.015f * cloud;
            const float red = colour.r * shade + 3.0f * chroma;
            const float green = colour.g * shade;
            const float blue = colour.b * shade - 3.0f * chroma;

            const float diagonal = juce::jlimit (0.0f, 1.0f, (u + v) * 0.5f + 0.015f * cloud);
            const float alpha = alongDiagonalAlpha (diagonal) * (1.0f + 0.04f * cloud + 0.045f * grain);

            pixels.setPixelColour (x, y, juce::Colour::fromRGBA (toByte (red), toByte (green), toByte (blue), toByte (juce::jmax (5.0f, alpha))));
        }
    }
    return image;
}
} // namespace artwork
