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
    // The layer above comes in from memory, a frame after it was last read: asking for it a
    // kilobyte ahead measured about a fifth off this loop's time in the window.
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
} // namespace editor::pixels
#endif
