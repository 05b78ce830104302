// Highway compiles this file once per instruction set (foreach_target.h includes it again for
// each), and HWY_DYNAMIC_DISPATCH picks the best one the CPU supports at run time.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "FirKernels.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep

#include <hwy/highway.h>

#include "FirKernels.h"
#include "dsp/common/SimdLanes-inl.h"

#include <algorithm>

HWY_BEFORE_NAMESPACE();
namespace dsp::simd::HWY_NAMESPACE
{
void FirFilter (const float* HWY_RESTRICT reversedTaps, size_t numTaps, const float* HWY_RESTRICT line,
                float* HWY_RESTRICT out, size_t n)
{
    const hn::CappedTag<float, 8> d;
    const size_t lanes = hn::Lanes (d);
    size_t i = 0;

    // Four output vectors at a time share each broadcast tap.
    for (; i + 4 * lanes <= n; i += 4 * lanes)
    {
        auto a0 = hn::Zero (d), a1 = hn::Zero (d), a2 = hn::Zero (d), a3 = hn::Zero (d);
        const float* x = line + i;
        for (size_t j = 0; j < numTaps; ++j)
        {
            const auto tap = hn::Set (d, reversedTaps[j]);
            a0 = hn::MulAdd (tap, hn::LoadU (d, x + j), a0);
            a1 = hn::MulAdd (tap, hn::LoadU (d, x + j + lanes), a1);
            a2 = hn::MulAdd (tap, hn::LoadU (d, x + j + 2 * lanes), a2);
            a3 = hn::MulAdd (tap, hn::LoadU (d, x + j + 3 * lanes), a3);
        }
        hn::StoreU (a0, d, out + i);
        hn::StoreU (a1, d, out + i + lanes);
        hn::StoreU (a2, d, out + i + 2 * lanes);
        hn::StoreU (a3, d, out + i + 3 * lanes);
    }

    for (; i < n; i += lanes)
    {
        // The line is padded by a vector, so the last, partial vector may read past n.
        auto acc = hn::Zero (d);
        const float* x = line + i;
        for (size_t j = 0; j < numTaps; ++j)
            acc = hn::MulAdd (hn::Set (d, reversedTaps[j]), hn::LoadU (d, x + j), acc);

        if (i + lanes <= n)
        {
            hn::StoreU (acc, d, out + i);
        }
        else
        {
            HWY_ALIGN float tail[maxLanes];
            hn::Store (acc, d, tail);
            std::copy (tail, tail + (n - i), out + i);
        }
    }
}
} // namespace dsp::simd::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace dsp::simd
{
HWY_EXPORT (FirFilter);

void firFilter (const float* reversedTaps, size_t numTaps, const float* line, float* out, size_t n) noexcept
{
    HWY_DYNAMIC_DISPATCH (FirFilter) (reversedTaps, numTaps, line, out, n);
}
} // namespace dsp::simd
#endif
