// Highway compiles this file once per instruction set (foreach_target.h includes it again for
// each), and HWY_DYNAMIC_DISPATCH picks the best one the CPU supports at run time.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "editor/PixelKernels.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep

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

void CompositeOverToThreeBytes (const std::uint8_t* HWY_RESTRICT below, const std::uint8_t* HWY_RESTRICT above,
                                std::uint8_t* HWY_RESTRICT out, size_t n, bool reverseColourBytes)
{
    size_t i = 0;
#if HWY_TARGET != HWY_SCALAR
    const hn::ScalableTag<std::uint8_t> d8;
    const hn::Half<decltype (d8)> dHalf;
    const hn::Rebind<std::uint16_t, decltype (dHalf)> d16;
    const hn::Rebind<std::int16_t, decltype (dHalf)> dSigned16;
    const size_t lanes = hn::Lanes (d8);
    const auto whole = hn::Set (d16, 256);

    for (; i + lanes <= n; i += lanes)
    {
        hn::Vec<decltype (d8)> below0, below1, below2, below3, above0, above1, above2, above3;
        hn::LoadInterleaved4 (d8, below + 4 * i, below0, below1, below2, below3);
        hn::LoadInterleaved4 (d8, above + 4 * i, above0, above1, above2, above3);

        // (below * remaining) >> 8 as the high half of (below << 8) * remaining: both fit 16 bits.
        const auto remainingLow = hn::Sub (whole, hn::PromoteTo (d16, hn::LowerHalf (dHalf, above3)));
        const auto remainingHigh = hn::Sub (whole, hn::PromoteTo (d16, hn::UpperHalf (dHalf, above3)));
        const auto channel = [&] (auto belowChannel, auto aboveChannel) {
            const auto low = hn::Add (hn::PromoteTo (d16, hn::LowerHalf (dHalf, aboveChannel)),
                                      hn::MulHigh (hn::ShiftLeft<8> (hn::PromoteTo (d16, hn::LowerHalf (dHalf, belowChannel))), remainingLow));
            const auto high = hn::Add (hn::PromoteTo (d16, hn::UpperHalf (dHalf, aboveChannel)),
                                       hn::MulHigh (hn::ShiftLeft<8> (hn::PromoteTo (d16, hn::UpperHalf (dHalf, belowChannel))), remainingHigh));
            // Saturating narrowing is the clamp to 255.
            return hn::Combine (d8, hn::DemoteTo (dHalf, hn::BitCast (dSigned16, high)), hn::DemoteTo (dHalf, hn::BitCast (dSigned16, low)));
        };

        const auto out0 = channel (below0, above0);
        const auto out1 = channel (below1, above1);
        const auto out2 = channel (below2, above2);
        if (reverseColourBytes)
            hn::StoreInterleaved3 (out2, out1, out0, d8, out + 3 * i);
        else
            hn::StoreInterleaved3 (out0, out1, out2, d8, out + 3 * i);
    }
#endif

    for (; i < n; ++i)
    {
        const auto* b = below + 4 * i;
        const auto* a = above + 4 * i;
        auto* o = out + 3 * i;
        for (size_t c = 0; c < 3; ++c)
            o[reverseColourBytes ? 2 - c : c] = blendChannel (b[c], a[c], a[3]);
    }
}
} // namespace editor::pixels::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace editor::pixels
{
HWY_EXPORT (CompositeOverToThreeBytes);

void compositeOverToThreeBytes (const std::uint8_t* below, const std::uint8_t* above, std::uint8_t* out, size_t n,
                                bool reverseColourBytes) noexcept
{
    HWY_DYNAMIC_DISPATCH (CompositeOverToThreeBytes) (below, above, out, n, reverseColourBytes);
}
} // namespace editor::pixels
#endif
