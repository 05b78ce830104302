#pragma once

#include <cmath>
#include <cstdint>

/** Deterministic noise for the artwork: integer hashing only, so the grain is the same on every run
    and every machine (no library random generator whose sequence might change). */
namespace artwork::noise
{
/** A well-mixed 32-bit hash (the "lowbias32" finaliser). */
inline uint32_t hash (uint32_t x) noexcept
{
    x ^= x >> 16;
    x *= 0x7feb352dU;
    x ^= x >> 15;
    x *= 0x846ca68bU;
    x ^= x >> 16;
    return x;
}

inline uint32_t hash (uint32_t x, uint32_t y, uint32_t seed) noexcept
{
    return hash (x ^ hash (y ^ hash (seed)));
}

/** Uniform in [-1, 1) from a hash value. */
inline float signedUnit (uint32_t h) noexcept
{
    return (float) (h >> 8) * (2.0f / 16777216.0f) - 1.0f;
}

/** White noise in [-1, 1) for one integer cell. */
inline float white (int x, int y, uint32_t seed) noexcept
{
    return signedUnit (hash ((uint32_t) x, (uint32_t) y, seed));
}

inline float smoothstep (float edge0, float edge1, float x) noexcept
{
    const float t = std::fmin (1.0f, std::fmax (0.0f, (x - edge0) / (edge1 - edge0)));
    return t * t * (3.0f - 2.0f * t);
}

/** Smooth one-dimensional value noise in [-1, 1], one random value per unit of `position`. */
inline float smooth1D (float position, uint32_t seed) noexcept
{
    const float cell = std::floor (position);
    const float t = smoothstep (0.0f, 1.0f, position - cell);
    const float a = white ((int) cell, 0, seed);
    const float b = white ((int) cell + 1, 0, seed);
    return a + (b - a) * t;
}

/** Smooth two-dimensional value noise in [-1, 1], one random value per unit square. */
inline float smooth2D (float x, float y, uint32_t seed) noexcept
{
    const float cx = std::floor (x), cy = std::floor (y);
    const float tx = smoothstep (0.0f, 1.0f, x - cx), ty = smoothstep (0.0f, 1.0f, y - cy);
    const int ix = (int) cx, iy = (int) cy;
    const float top = white (ix, iy, seed) + (white (ix + 1, iy, seed) - white (ix, iy, seed)) * tx;
    const float bottom = white (ix, iy + 1, seed) + (white (ix + 1, iy + 1, seed) - white (ix, iy + 1, seed)) * tx;
    return top + (bottom - top) * ty;
}
} // namespace artwork::noise
