#include "Artwork.h"
#include "Noise.h"

namespace artwork
{
namespace
{
constexpr int frameSize = 128;
constexpr int numFrames = 128;
constexpr int samplesPerAxis = 4; // 16 samples per pixel: smooth edges without any blur pass

// Geometry in frame pixels. The disc sits above the frame's centre so that the knob's label and
// shadow fit below it in the window; the margins around it stay fully transparent.
constexpr float centreX = 63.5f;
constexpr float centreY = 51.5f;
constexpr float outerRadius = 41.0f;
constexpr float rimInnerRadius = 36.0f;
constexpr float faceRadius = 35.2f;

// The pointer's travel, in degrees clockwise from the top.
constexpr float firstAngleDegrees = -139.0f;
constexpr float lastAngleDegrees = 129.0f;

// The notch: a slot through the rim and into the face, along the pointer.
constexpr float notchInnerEnd = 25.5f;
constexpr float notchHalfWidth = 1.9f;

// Light from the top left, in the same angle convention.
constexpr float lightAngle = -0.75f;

struct Premultiplied
{
    float r = 0, g = 0, b = 0, a = 0;

    void add (float red, float green, float blue, float alpha)
    {
        r += red * alpha;
        g += green * alpha;
        b += blue * alpha;
        a += alpha;
    }
};

float mixValue (float a, float b, float t)
{
    return a + (b - a) * t;
}

/** Concentric brushing: fine streaks that depend on the radius only, so the knob may turn
    without the grain moving, as on a real spun-aluminium cap. */
float brushedStreaks (float radius)
{
    return 0.55f * noise::smooth1D (radius * 2.6f, 31) + 0.30f * noise::smooth1D (radius * 7.0f, 32)
           + 0.15f * noise::smooth1D (radius * 17.0f, 33);
}

/** Grey level of the metal face at polar position (radius, angle); the anisotropic highlights stay
    put relative to the light while the knob turns. */
float metalLevel (float radius, float angle)
{
    const float lobes = 0.11f * std::cos (2.0f * (angle - lightAngle)) + 0.035f * std::cos (4.0f * (angle - lightAngle + 0.2f));
    const float towardsLight = 0.05f * std::cos (angle - lightAngle) * (radius / faceRadius);
    const float edgeDarkening = 0.10f * std::pow (radius / faceRadius, 4.0f);
    const float centreDimple = 0.18f * (1.0f - noise::smoothstep (0.8f, 2.2f, radius));
    return 0.64f + lobes + towardsLight + 0.045f * brushedStreaks (radius) - edgeDarkening - centreDimple;
}

/** Grey level of the white rim, a rounded bevel lit from the top left. */
float rimLevel (float radius, float angle)
{
    const float across = (radius - rimInnerRadius) / (outerRadius - rimInnerRadius); // 0 inside .. 1 outside
    const float bevel = std::sin (across * juce::MathConstants<float>::pi);
    const float lit = std::cos (angle - lightAngle);
    return 0.90f + 0.06f * bevel * lit + 0.03f * lit - 0.22f * noise::smoothstep (0.82f, 1.0f, across);
}

/** Signed distance to the notch (negative inside), for a pointer at `pointerAngle`. */
float notchDistance (float dx, float dy, float pointerAngle)
{
    const float alongX = std::sin (pointerAngle), alongY = -std::cos (pointerAngle);
    const float along = dx * alongX + dy * alongY;
    const float across = dx * alongY - dy * alongX;
    const float clampedAlong = juce::jmax (along, notchInnerEnd);
    return std::hypot (along - clampedAlong, across) - notchHalfWidth;
}

/** Colour and coverage of one sample point of the knob, added into `out`. */
void shadeSample (float x, float y, float pointerAngle, Premultiplied& out)
{
    const float dx = x - centreX, dy = y - centreY;
    const float radius = std::hypot (dx, dy);
    if (radius >= outerRadius)
        return;

    const float angle = std::atan2 (dx, -dy);
    float level;
    if (radius >= rimInnerRadius)
        level = rimLevel (radius, angle);
    else if (radius >= faceRadius)
        level = 0.30f; // the groove between face and rim
    else
        level = metalLevel (radius, angle);

    // A cool tint for the metal, neutral white for the rim.
    float red = level * (radius < faceRadius ? 0.97f : 1.0f);
    float green = level * (radius < faceRadius ? 0.99f : 1.0f);
    float blue = level * (radius < faceRadius ? 1.03f : 1.0f);

    const float notch = notchDistance (dx, dy, pointerAngle);
    if (notch < 0.0f)
    {
        red = 0.11f, green = 0.115f, blue = 0.125f;
    }
    else if (notch < 1.1f)
    {
        // A thin lit edge on the side facing the light, a shaded one on the other.
        const float side = std::sin (pointerAngle - lightAngle) * (dx * std::cos (pointerAngle) + dy * std::sin (pointerAngle));
        const float edge = (1.0f - notch / 1.1f) * (side > 0.0f ? 0.18f : -0.25f);
        red = juce::jlimit (0.0f, 1.0f, red + edge);
        green = juce::jlimit (0.0f, 1.0f, green + edge);
        blue = juce::jlimit (0.0f, 1.0f, blue + edge);
    }

    out.add (red, green, blue, 1.0f);
}

uint8_t toByte (float unit)
{
    return (uint8_t) juce::jlimit (0, 255, (int) std::lround (unit * 255.0f));
}

void drawFrame (juce::Image::BitmapData& pixels, int frame)
{
    const float pointerAngle = juce::degreesToRadians (mixValue (firstAngleDegrees, lastAngleDegrees, (float) frame / (float) (numFrames - 1)));
    const float step = 1.0f / (float) samplesPerAxis;
    const int top = frame * frameSize;

    for (int y = 0; y < frameSize; ++y)
    {
        for (int x = 0; x < frameSize; ++x)
        {
            Premultiplied sum;
            for (int sy = 0; sy < samplesPerAxis; ++sy)
                for (int sx = 0; sx < samplesPerAxis; ++sx)
                    shadeSample ((float) x + (sx + 0.5f) * step, (float) y + (sy + 0.5f) * step, pointerAngle, sum);

            const float n = (float) (samplesPerAxis * samplesPerAxis);
            auto* pixel = reinterpret_cast<juce::PixelARGB*> (pixels.getPixelPointer (x, top + y));
            const auto alpha = toByte (sum.a / n);
            // Premultiplied storage: no colour may exceed the alpha.
            pixel->setARGB (alpha,
                            juce::jmin (alpha, toByte (sum.r / n)),
                            juce::jmin (alpha, toByte (sum.g / n)),
                            juce::jmin (alpha, toByte (sum.b / n)));
        }
    }
}
} // namespace

juce::Image drawKnobFilmStrip()
{
    juce::Image strip (juce::Image::ARGB, frameSize, frameSize * numFrames, true);
    juce::Image::BitmapData pixels (strip, juce::Image::BitmapData::writeOnly);
    for (int frame = 0; frame < numFrames; ++frame)
        drawFrame (pixels, frame);
    return strip;
}
} // namespace artwork
