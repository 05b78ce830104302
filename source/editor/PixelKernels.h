#pragma once

#include <cstddef>
#include <cstdint>

/** The editor's per-pixel loops, in SIMD through Google Highway, compiled for every instruction set
    Highway supports on the platform and dispatched at run time to the widest the CPU has. */
namespace editor::pixels
{
/** For i < n: the premultiplied 8-bit pixel above[i] composited over below[i], exactly as JUCE's
    PixelARGB::blend rounds (each colour channel c becomes min (255, above_c + (below_c *
    (256 - above_alpha)) >> 8)), written as a four-byte pixel with the colour bytes in place and
    the alpha byte 0xff. Pixels are four bytes with alpha last; the arrays must not overlap.
    Message thread (or any). */
void compositeOverOpaque (const std::uint8_t* below, const std::uint8_t* above, std::uint8_t* out, size_t n) noexcept;

/** Marks a fill word as a blend with an extra alpha (JUCE's PixelARGB::blend (colour, alpha)),
    not a colour multiplied by the alpha and then set or blended. */
constexpr std::uint32_t blendWithExtraAlpha = 0x100;

/** For i < n: the premultiplied native-order pixel pixels[i] after one fill with colours[i], as
    JUCE's software renderer puts a colour on a pixel, rounding as it does. The low byte of
    fills[i] is an alpha a; with `blendWithExtraAlpha` set the colour is blended with a as extra
    alpha, otherwise it is multiplied by a (PixelARGB::multiplyAlpha) and then blended over the
    pixel, which an opaque result replaces. */
void applyFills (const std::uint32_t* colours, const std::uint32_t* fills, std::uint32_t* pixels, size_t n) noexcept;
} // namespace editor::pixels
