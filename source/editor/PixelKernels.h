#pragma once

#include <cstddef>
#include <cstdint>

/** The editor's per-pixel loop, in SIMD through Google Highway, compiled for every instruction set
    Highway supports on the platform and dispatched at run time to the widest the CPU has. */
namespace editor::pixels
{
/** For i < n: the premultiplied 8-bit pixel above[i] composited over below[i], exactly as JUCE's
    PixelARGB::blend rounds (each colour channel c becomes min (255, above_c + (below_c *
    (256 - above_alpha)) >> 8)), written as a four-byte pixel with the colour bytes in place and
    the alpha byte 0xff. Pixels are four bytes with alpha last; the arrays must not overlap.
    Message thread (or any). */
void compositeOverOpaque (const std::uint8_t* below, const std::uint8_t* above, std::uint8_t* out, size_t n) noexcept;
} // namespace editor::pixels
