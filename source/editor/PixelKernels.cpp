// Highway compiles this file once per instruction set (foreach_target.h includes it again for
// each), and HWY_DYNAMIC_DISPATCH picks the best one the CPU supports at run time.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "editor/PixelKernels.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep

#include <hwy/cache_control.h>
#include <hwy/highway.h>

#include "editor/PixelKernels.h"

HWY_BEFORE_NAMESPACE();
namespace editor::pixels::HWY_NAMESPACE
{
namespace hn = hwy::HWY_NAMESPACE;

/** One colour channel of the blend, for the pixels after the last whole vector. */
HWY_INLINE std::uint8_t blendChannel (std::uint8_t below, std::uint8_t above, std::uint8_t aboveAlpha)
{
    const unsigned value = above + ((below * (256u - aboveAlpha)) >> 8);
    return (std::uint8_t) (value > 255u ? 255u : value);
}

void CompositeOverOpaque (const std::uint8_t* HWY_RESTRICT below, const std::uint8_t* HWY_RESTRICT above,
                          std::uint8_t* HWY_RESTRICT out, size_t n)
{
    size_t i = 0;
#if HWY_TARGET != HWY_SCALAR
    // Whole pixels as words, no shuffles: the colour bytes at even and odd positions are scaled
    // in 16-bit lanes of their own (a byte times at most 256 fits), then the above pixel is added
    // with the byte-wise saturation that is the clamp to 255.
    const hn::ScalableTag<std::uint32_t> d32;
    const hn::Repartition<std::uint16_t, decltype (d32)> d16;
    const hn::Repartition<std::uint8_t, decltype (d32)> d8;
    const size_t lanes = hn::Lanes (d32);
    const auto evenBytes = hn::Set (d32, 0x00ff00ffu);
    const auto whole = hn::Set (d32, 256u);
    const auto opaque = hn::Set (d32, 0xff000000u);
    // The layer above comes in from memory, a frame after it was last read: it is asked for a
    // kilobyte ahead of where it is read.
    constexpr size_t prefetchBytes = 1024;

    for (; i + lanes <= n; i += lanes)
    {
        if (4 * i + prefetchBytes < 4 * n)
            hwy::Prefetch (above + 4 * i + prefetchBytes);
        const auto belowPixels = hn::LoadU (d32, reinterpret_cast<const std::uint32_t*> (below + 4 * i));
        const auto abovePixels = hn::LoadU (d32, reinterpret_cast<const std::uint32_t*> (above + 4 * i));

        const auto remaining = hn::Sub (whole, hn::ShiftRight<24> (abovePixels));
        const auto remainingPair = hn::BitCast (d16, hn::Or (remaining, hn::ShiftLeft<16> (remaining)));

        const auto even = hn::BitCast (d16, hn::And (belowPixels, evenBytes));
        const auto odd = hn::BitCast (d16, hn::And (hn::ShiftRight<8> (belowPixels), evenBytes));
        const auto evenScaled = hn::ShiftRight<8> (hn::Mul (even, remainingPair));
        const auto oddScaled = hn::AndNot (hn::BitCast (d16, evenBytes), hn::Mul (odd, remainingPair));
        const auto scaled = hn::BitCast (d8, hn::Or (evenScaled, oddScaled));

        const auto blended = hn::BitCast (d32, hn::SaturatedAdd (hn::BitCast (d8, abovePixels), scaled));
        hn::StoreU (hn::Or (blended, opaque), d32, reinterpret_cast<std::uint32_t*> (out + 4 * i));
    }
#endif

    for (; i < n; ++i)
    {
        const auto* b = below + 4 * i;
        const auto* a = above + 4 * i;
        auto* o = out + 4 * i;
        for (size_t c = 0; c < 3; ++c)
            o[c] = blendChannel (b[c], a[c], a[3]);
        o[3] = 0xff;
    }
}

/** One pixel of ApplyFills, for the pixels after the last whole vector: JUCE's PixelARGB
    arithmetic on words, colour bytes paired in the even and odd halves. */
HWY_INLINE std::uint32_t applyFill (std::uint32_t colour, std::uint32_t fill, std::uint32_t pixel)
{
    constexpr std::uint32_t pairMask = 0x00ff00ffu;
    const auto clampPair = [] (std::uint32_t x) { return (x | (0x01000100u - ((x >> 8) & pairMask))) & pairMask; };
    const std::uint32_t alpha = fill & 0xffu;
    const std::uint32_t even = colour & pairMask, odd = (colour >> 8) & pairMask;

    std::uint32_t rb, ag;
    if ((fill & blendWithExtraAlpha) != 0)
    {
        rb = ((alpha * even) >> 8) & pairMask;
        ag = ((alpha * odd) >> 8) & pairMask;
    }
    else
    {
        const std::uint32_t scaled = (((alpha + 1) * odd) & 0xff00ff00u) | ((((alpha + 1) * even) >> 8) & pairMask);
        rb = scaled & pairMask;
        ag = (scaled >> 8) & pairMask;
    }
    const std::uint32_t remaining = 0x100u - (ag >> 16);
    rb += ((pixel & pairMask) * remaining >> 8) & pairMask;
    ag += (((pixel >> 8) & pairMask) * remaining >> 8) & pairMask;
    return clampPair (rb) | (clampPair (ag) << 8);
}

void ApplyFills (const std::uint32_t* HWY_RESTRICT colours, const std::uint32_t* HWY_RESTRICT fills, std::uint32_t* HWY_RESTRICT pixels, size_t n)
{
    size_t i = 0;
#if HWY_TARGET != HWY_SCALAR
    // Both ways of filling are worked out in every lane and the lane's own is kept: cheaper than
    // sorting the pixels by way, and the arithmetic is the scalar one's, word for word. The
    // renderer sets a colour that came out opaque instead of blending it, which gives the same
    // word: the pixel below is then scaled by 1/256 and adds nothing.
    const hn::ScalableTag<std::uint32_t> d;
    const size_t lanes = hn::Lanes (d);
    const auto pairMask = hn::Set (d, 0x00ff00ffu);
    const auto oddMask = hn::Set (d, 0xff00ff00u);
    const auto lowByte = hn::Set (d, 0xffu);
    const auto one = hn::Set (d, 1u);
    const auto whole = hn::Set (d, 0x100u);
    const auto carry = hn::Set (d, 0x01000100u);
    const auto blendFlag = hn::Set (d, blendWithExtraAlpha);
    const auto clampPair = [&] (auto x) { return hn::And (hn::Or (x, hn::Sub (carry, hn::And (hn::ShiftRight<8> (x), pairMask))), pairMask); };

    for (; i + lanes <= n; i += lanes)
    {
        const auto colour = hn::LoadU (d, colours + i);
        const auto fill = hn::LoadU (d, fills + i);
        const auto pixel = hn::LoadU (d, pixels + i);
        const auto alpha = hn::And (fill, lowByte);
        const auto even = hn::And (colour, pairMask);
        const auto odd = hn::And (hn::ShiftRight<8> (colour), pairMask);

        const auto alphaPlusOne = hn::Add (alpha, one);
        const auto scaled = hn::Or (hn::And (hn::Mul (alphaPlusOne, odd), oddMask), hn::And (hn::ShiftRight<8> (hn::Mul (alphaPlusOne, even)), pairMask));
        const auto isBlend = hn::Ne (hn::And (fill, blendFlag), hn::Zero (d));
        const auto rb = hn::IfThenElse (isBlend, hn::And (hn::ShiftRight<8> (hn::Mul (alpha, even)), pairMask), hn::And (scaled, pairMask));
        const auto ag = hn::IfThenElse (isBlend, hn::And (hn::ShiftRight<8> (hn::Mul (alpha, odd)), pairMask),
                                        hn::And (hn::ShiftRight<8> (scaled), pairMask));

        const auto remaining = hn::Sub (whole, hn::ShiftRight<16> (ag));
        const auto rbOut = hn::Add (rb, hn::And (hn::ShiftRight<8> (hn::Mul (hn::And (pixel, pairMask), remaining)), pairMask));
        const auto agOut = hn::Add (ag, hn::And (hn::ShiftRight<8> (hn::Mul (hn::And (hn::ShiftRight<8> (pixel), pairMask), remaining)), pairMask));
        hn::StoreU (hn::Or (clampPair (rbOut), hn::ShiftLeft<8> (clampPair (agOut))), d, pixels + i);
    }
#endif

    for (; i < n; ++i)
        pixels[i] = applyFill (colours[i], fills[i], pixels[i]);
}
} // namespace editor::pixels::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace editor::pixels
{
HWY_EXPORT (CompositeOverOpaque);

void compositeOverOpaque (const std::uint8_t* below, const std::uint8_t* above, std::uint8_t* out, size_t n) noexcept
{
    HWY_DYNAMIC_DISPATCH (CompositeOverOpaque) (below, above, out, n);
}

HWY_EXPORT (ApplyFills);

void applyFills (const std::uint32_t* colours, const std::uint32_t* fills, std::uint32_t* pixels, size_t n) noexcept
{
    HWY_DYNAMIC_DISPATCH (ApplyFills) (colours, fills, pixels, n);
}
} // namespace editor::pixels
#endif
