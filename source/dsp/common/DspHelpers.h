#pragma once

#include <algorithm>
#include <cmath>

/** The few formulas every unit of the chain shares, so that they are written (and rounded) once. */
namespace dsp
{
/** Linear gain of a level in dB: 10^(dB / 20). */
inline float gainFromDb (float gainDb) noexcept
{
    return std::pow (10.0f, gainDb / 20.0f);
}

/** Coefficient per sample of a one-pole smoother with the time constant at the rate:
    1 - exp (-1 / (seconds * rate)), clamped to [0, 1] (0 for what is not a number). Computed in
    the precision the caller holds its rate in: the loudness meters hold theirs in single
    precision, and their coefficients (rounded far more coarsely than in double) are part of
    how they sound. */
template <typename Precision = double>
float onePoleCoefficient (Precision timeConstantSeconds, Precision sampleRate) noexcept
{
    const Precision coefficient = Precision (1) - std::exp (Precision (-1) / (timeConstantSeconds * sampleRate));
    return coefficient >= Precision (0) ? (float) std::min (coefficient, Precision (1)) : 0.0f;
}

/** Calls process (start, length) for consecutive pieces of at most pieceLength samples that
    together cover total samples: how every unit takes blocks longer than it was prepared for. */
template <typename Index, typename Process>
void forEachPiece (Index total, Index pieceLength, Process&& process) noexcept
{
    for (Index start = 0; start < total; start += pieceLength)
        process (start, std::min (pieceLength, total - start));
}
} // namespace dsp
