#pragma once

namespace reference::dsp
{
/** One peaking band of the level-dependent equaliser. */
struct EqBand
{
    float gain = 1.0f;         ///< linear amplitude factor at the centre (not dB)
    float frequency = 2000.0f; ///< centre frequency, Hz
    float q = 1.0f;
};
} // namespace reference::dsp
