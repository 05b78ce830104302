// The allocation counter that every "allocates nothing" check relies on must see an allocation when
// there is one, in every form the plug-in's code could make it.

#include <gtest/gtest.h>

#include "helpers/AllocationCounter.h"

#include <juce_core/juce_core.h>

#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

namespace
{
/** Keeps the compiler from eliding an allocation whose result is only freed again. */
template <typename Pointer>
Pointer escape (Pointer pointer)
{
    asm volatile ("" : : "g"(pointer) : "memory");
    return pointer;
}
} // namespace

TEST (AllocationCounter, CountsEveryKindOfAllocationOnItsThreadAndNothingElse)
{
    const struct
    {
        const char* name;
        void (*allocate)();
    } cases[] = {
        { "operator new", [] { delete escape (new int (3)); } },
        { "array new", [] { delete[] escape (new float[64]); } },
        { "aligned new", [] { struct alignas (64) Wide { float x[16]; }; delete escape (new Wide()); } },
        { "malloc", [] { std::free (escape (std::malloc (100))); } },
        { "calloc", [] { std::free (escape (std::calloc (10, 10))); } },
        { "realloc", [] { std::free (escape (std::realloc (nullptr, 10))); } },
        { "a growing vector", [] { std::vector<float> v; v.resize (1000); escape (v.data()); } },
        { "juce::HeapBlock", [] { juce::HeapBlock<float> block (256); escape (block.get()); } },
        { "juce::String", [] { juce::String text ("long enough not to fit in any small-string buffer at all"); } },
    };
    for (const auto& c : cases)
    {
        ScopedAllocationCount allocations;
        c.allocate();
        EXPECT_GE (allocations.count(), 1u) << c.name;
    }

    std::vector<float> reserved (1000);
    ScopedAllocationCount none;
    for (auto& x : reserved)
        x = 1.0f;
    std::thread ([] { delete escape (new int (4)); }).join(); // the thread's own allocation is not ours...
    const auto afterThread = none.count();
    EXPECT_LE (afterThread, 2u); // ...though starting a thread may allocate its stack on ours
    for (auto& x : reserved)
        x += 1.0f;
    EXPECT_EQ (none.count(), afterThread);
}
