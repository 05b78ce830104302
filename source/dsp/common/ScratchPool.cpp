#include "ScratchPool.h"

#include <juce_core/juce_core.h>

#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <thread>

namespace dsp
{
namespace
{
constexpr std::align_val_t arenaAlignment { 64 };

// Joining and leaving, from any preparing thread. It lives as long as the library: a host destroys
// every instance of a plug-in before it unloads the plug-in's library, and a registry left on the
// heap would be lost memory at each unload.
struct Registry
{
    std::mutex lock;
    std::map<size_t, std::weak_ptr<ScratchPool>> pools;
};

Registry& registry()
{
    static Registry instance;
    return instance;
}
} // namespace

std::byte* ScratchPool::takenMarker() noexcept
{
    static std::byte marker;
    return &marker;
}

ScratchPool::Membership ScratchPool::join (size_t bytes)
{
    auto& r = registry();
    const std::scoped_lock lock (r.lock);
    auto pool = r.pools[bytes].lock();
    if (pool == nullptr)
    {
        pool = std::make_shared<ScratchPool> (bytes);
        r.pools[bytes] = pool;
    }
    pool->addArena();
    return Membership (std::move (pool));
}

void ScratchPool::Membership::leave()
{
    if (pool == nullptr)
        return;

    jassert (takenSlot == nullptr);
    auto& r = registry();
    const std::scoped_lock lock (r.lock);
    pool->removeArena();
    const auto bytes = pool->arenaBytes;
    pool.reset();
    if (const auto it = r.pools.find (bytes); it != r.pools.end() && it->second.expired())
        r.pools.erase (it);
}

ScratchPool::Membership::~Membership()
{
    leave();
}

ScratchPool::Membership::Membership (Membership&& other) noexcept
    : pool (std::move (other.pool)), takenSlot (other.takenSlot)
{
    other.takenSlot = nullptr;
}

ScratchPool::Membership& ScratchPool::Membership::operator= (Membership&& other) noexcept
{
    if (this != &other)
    {
        leave();
        pool = std::move (other.pool);
        takenSlot = other.takenSlot;
        other.takenSlot = nullptr;
    }
    return *this;
}

std::byte* ScratchPool::Membership::take() noexcept
{
    jassert (pool != nullptr && takenSlot == nullptr);
    return pool->take (takenSlot);
}

void ScratchPool::Membership::giveBack (std::byte* arena) noexcept
{
    ScratchPool::giveBack (takenSlot, arena);
    takenSlot = nullptr;
}

size_t ScratchPool::Membership::getBytes() const noexcept
{
    return pool != nullptr ? pool->arenaBytes : 0;
}

int ScratchPool::Membership::countPoolArenas() const noexcept
{
    return pool != nullptr ? pool->countArenas() : 0;
}

std::byte* ScratchPool::take (void*& takenFrom) noexcept
{
    // The members hold one arena fewer than the pool has while this member holds none, so some
    // slot is free at every moment; a scan can still miss it while other threads take and give
    // back behind it, and then scans again. On a host that runs its tracks on one thread the
    // first slot is always free: every instance runs on the same arena.
    for (;;)
    {
        for (auto* slot = head.load (std::memory_order_acquire); slot != nullptr; slot = slot->next)
        {
            auto* arena = slot->arena.load (std::memory_order_relaxed);
            if (arena != nullptr && arena != takenMarker()
                && slot->arena.compare_exchange_strong (arena, takenMarker(), std::memory_order_acquire, std::memory_order_relaxed))
            {
                takenFrom = slot;
                return arena;
            }
        }
    }
}

void ScratchPool::giveBack (void* takenFrom, std::byte* arena) noexcept
{
    static_cast<Slot*> (takenFrom)->arena.store (arena, std::memory_order_release);
}

void ScratchPool::addArena()
{
    auto* arena = static_cast<std::byte*> (::operator new (arenaBytes, arenaAlignment));
    std::memset (arena, 0, arenaBytes);

    for (auto* slot = head.load (std::memory_order_acquire); slot != nullptr; slot = slot->next)
    {
        std::byte* empty = nullptr;
        if (slot->arena.compare_exchange_strong (empty, arena, std::memory_order_release, std::memory_order_relaxed))
            return;
    }

    auto* slot = new Slot();
    slot->arena.store (arena, std::memory_order_relaxed);
    slot->next = head.load (std::memory_order_relaxed);
    head.store (slot, std::memory_order_release); // joins are serialised by the registry's lock
}

void ScratchPool::removeArena()
{
    // The leaving member holds no arena, so one is free or soon given back by a running block.
    for (;;)
    {
        for (auto* slot = head.load (std::memory_order_acquire); slot != nullptr; slot = slot->next)
        {
            auto* arena = slot->arena.load (std::memory_order_relaxed);
            if (arena != nullptr && arena != takenMarker()
                && slot->arena.compare_exchange_strong (arena, nullptr, std::memory_order_acquire, std::memory_order_relaxed))
            {
                ::operator delete (arena, arenaAlignment);
                return;
            }
        }
        std::this_thread::yield();
    }
}

int ScratchPool::countArenas() const noexcept
{
    int count = 0;
    for (auto* slot = head.load (std::memory_order_acquire); slot != nullptr; slot = slot->next)
        count += slot->arena.load (std::memory_order_relaxed) != nullptr ? 1 : 0;
    return count;
}

ScratchPool::~ScratchPool()
{
    for (auto* slot = head.load (std::memory_order_acquire); slot != nullptr;)
    {
        auto* next = slot->next;
        auto* arena = slot->arena.load (std::memory_order_relaxed);
        jassert (arena != takenMarker());
        if (arena != nullptr && arena != takenMarker())
            ::operator delete (arena, arenaAlignment);
        delete slot;
        slot = next;
    }
}
} // namespace dsp
