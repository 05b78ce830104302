#pragma once

#include <cstddef>

/** Counts heap allocations made by the calling thread while a ScopedAllocationCount is alive.
    Covers operator new (every form) and malloc/calloc/realloc (JUCE's HeapBlock uses those),
    in plain builds by replacing them and in sanitizer builds through the sanitizer's hooks. */
class ScopedAllocationCount
{
public:
    ScopedAllocationCount() noexcept;
    ~ScopedAllocationCount() noexcept;

    /** Allocations seen on this thread since construction. */
    std::size_t count() const noexcept;

    ScopedAllocationCount (const ScopedAllocationCount&) = delete;
    ScopedAllocationCount& operator= (const ScopedAllocationCount&) = delete;

private:
    std::size_t countAtStart;
    bool wasCounting;
};
