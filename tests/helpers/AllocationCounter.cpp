/*
 * Counts heap allocations per thread for ScopedAllocationCount by routing every allocation entry
 * point through noteAllocation. Sanitizer builds use the sanitizer's malloc hook. Other builds
 * define malloc, calloc, realloc, the aligned allocators and every operator new to count and then
 * forward to the C library. The flag and the counter are thread_local, so another thread's
 * allocations never reach a scope's count. Frees pass through uncounted.
 */
#include "AllocationCounter.h"

#include <cstdlib>
#include <new>

namespace
{
thread_local bool counting = false;
// Never reset: scopes read differences from it, so nested scopes each see what happened since
// their own start.
thread_local std::size_t allocations = 0;

inline void noteAllocation() noexcept
{
    if (counting)
        ++allocations;
}
} // namespace

ScopedAllocationCount::ScopedAllocationCount() noexcept
    : countAtStart (allocations), wasCounting (counting)
{
    counting = true;
}

ScopedAllocationCount::~ScopedAllocationCount() noexcept
{
    counting = wasCounting;
}

std::size_t ScopedAllocationCount::count() const noexcept
{
    // Example: 10 at construction and 13 now gives 3.
    return allocations - countAtStart;
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || defined(__has_feature)
 #if defined(__has_feature)
  #if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
   // Clang reports sanitizers through __has_feature and GCC through the __SANITIZE_* macros;
   // either one sets the flag.
   #define ORVANE_SANITIZED 1
  #endif
 #endif
 #if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  #define ORVANE_SANITIZED 1
 #endif
#endif

#if ORVANE_SANITIZED

// The sanitizers own malloc; they call these hooks for every allocation, new included.
extern "C" int __sanitizer_install_malloc_and_free_hooks (void (*mallocHook) (const volatile void*, std::size_t),
                                                          void (*freeHook) (const volatile void*));

namespace
{
void onMalloc (const volatile void*, std::size_t) { noteAllocation(); }
void onFree (const volatile void*) {}

// Runs at static initialisation; the result is stored only so that the call is made.
const int hooksInstalled = __sanitizer_install_malloc_and_free_hooks (onMalloc, onFree);
} // namespace

#else

extern "C"
{
void* __libc_malloc (std::size_t);
void* __libc_calloc (std::size_t, std::size_t);
void* __libc_realloc (void*, std::size_t);
void* __libc_memalign (std::size_t, std::size_t);
void __libc_free (void*);

// Each replacement counts first, then calls glibc's internal entry point, which does not come back
// through these definitions.
void* malloc (std::size_t size)
{
    noteAllocation();
    return __libc_malloc (size);
}

void* calloc (std::size_t count, std::size_t size)
{
    noteAllocation();
    return __libc_calloc (count, size);
}

void* realloc (void* pointer, std::size_t size)
{
    // Every call counts, including realloc(nullptr, n) and calls that shrink a block.
    noteAllocation();
    return __libc_realloc (pointer, size);
}

void* memalign (std::size_t alignment, std::size_t size)
{
    noteAllocation();
    return __libc_memalign (alignment, size);
}

int posix_memalign (void** result, std::size_t alignment, std::size_t size)
{
    noteAllocation();
    *result = __libc_memalign (alignment, size);
    return *result != nullptr ? 0 : 12; // ENOMEM
}

void* aligned_alloc (std::size_t alignment, std::size_t size)
{
    noteAllocation();
    return __libc_memalign (alignment, size);
}

// Frees are forwarded without counting.
void free (void* pointer)
{
    __libc_free (pointer);
}
}

// operator new goes through malloc above, which counts it.
void* operator new (std::size_t size)
{
    // Size 0 becomes 1 so that each new gets its own non-null pointer; a null from malloc becomes
    // bad_alloc.
    if (auto* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* operator new[] (std::size_t size) { return operator new (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept { return std::malloc (size == 0 ? 1 : size); }
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept { return std::malloc (size == 0 ? 1 : size); }

void* operator new (std::size_t size, std::align_val_t alignment)
{
    void* p = nullptr;
    // Aligned new goes through posix_memalign above, so it is counted exactly once.
    if (posix_memalign (&p, static_cast<std::size_t> (alignment), size == 0 ? 1 : size) == 0)
        return p;
    throw std::bad_alloc();
}

void* operator new[] (std::size_t size, std::align_val_t alignment) { return operator new (size, alignment); }

// Every form of delete ends in free, so only allocations show in count().
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }
void operator delete (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }

#endif
