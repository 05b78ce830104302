// Highway compiles this file once per instruction set (foreach_target.h includes it again for
// each), and HWY_DYNAMIC_DISPATCH picks the best one the CPU supports at run time.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "dsp/ThiranKernels.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep

#include <hwy/highway.h>

#include "dsp/ThiranKernels.h"
#include "dsp/common/SimdLanes-inl.h"

HWY_BEFORE_NAMESPACE();
namespace dsp::simd::HWY_NAMESPACE
{
void RecursePairs (float* HWY_RESTRICT pairs, size_t n, float coefficient, float* HWY_RESTRICT memory)
{
    forEachLaneGroup ([&] (size_t lane, size_t) {
        const FloatPairTag d;
        const auto c = hn::Set (d, coefficient);
        auto y = hn::LoadU (d, memory + lane);
        for (size_t i = 0; i < n; ++i)
        {
            y = hn::NegMulAdd (c, y, hn::LoadU (d, pairs + 2 * i + lane));
            hn::StoreU (y, d, pairs + 2 * i + lane);
        }
        hn::StoreU (y, d, memory + lane);
    });
}
} // namespace dsp::simd::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace dsp::simd
{
HWY_EXPORT (RecursePairs);

void recursePairs (float* pairs, size_t n, float coefficient, float* memory) noexcept
{
    HWY_DYNAMIC_DISPATCH (RecursePairs) (pairs, n, coefficient, memory);
}
} // namespace dsp::simd
#endif
