#pragma once

#include "dsp/common/BlockKernels.h"

#include <algorithm>

namespace metering
{
/** The ring of 5 ms energy sums shared by both window kinds. Each slot holds the sum of squared
    samples of one hop; the slot at writeIndex is the one being filled and never counts as complete.
    Block boundaries do not matter: a slot may collect samples from several blocks. */
namespace EnergySlots
{
/** Adds the squares of numSamples samples into the ring, advancing to a cleared slot after every
    hopSize samples. Returns whether it advanced. */
inline bool addSquares (const float* samples, int numSamples, float* slots, int numSlots, int hopSize,
                        int& writeIndex, int& sampleCounter) noexcept
{
    bool advanced = false;
    int i = 0;
    while (i < numSamples)
    {
        const int run = std::min (numSamples - i, hopSize - sampleCounter);
        slots[writeIndex] += dsp::simd::sumOfSquares (samples + i, (size_t) run);

        i += run;
        sampleCounter += run;
        if (sampleCounter >= hopSize)
        {
            writeIndex = writeIndex + 1 < numSlots ? writeIndex + 1 : 0;
            slots[writeIndex] = 0.0f;
            sampleCounter = 0;
            advanced = true;
        }
    }
    return advanced;
}

/** Sum of every slot except the one being filled. */
inline float sumOfCompletedSlots (const float* slots, int numSlots, int writeIndex) noexcept
{
    return dsp::simd::sum (slots, (size_t) writeIndex) + dsp::simd::sum (slots + writeIndex + 1, (size_t) (numSlots - writeIndex - 1));
}

/** addSquares, keeping completedSum (the sum of every slot but the one being filled) up to date:
    that sum changes only when the ring advances, so it is summed again only then and not at every
    reading. */
inline void addSquaresKeepingSum (const float* samples, int numSamples, float* slots, int numSlots, int hopSize,
                                  int& writeIndex, int& sampleCounter, float& completedSum) noexcept
{
    if (addSquares (samples, numSamples, slots, numSlots, hopSize, writeIndex, sampleCounter))
        completedSum = sumOfCompletedSlots (slots, numSlots, writeIndex);
}

/** Samples per slot: 5 ms of the rate truncated to whole samples, and at least one sample so that
    absurdly low rates still advance the ring. */
inline int hopSizeFor (double sampleRate) noexcept
{
    const auto wholeRate = sampleRate >= 1.0 && sampleRate < 2.0e9 ? (int) sampleRate : 0;
    return std::max (1, wholeRate / 200);
}
} // namespace EnergySlots
} // namespace metering
