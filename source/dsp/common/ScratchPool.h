#pragma once

#include <atomic>
#include <cstddef>
#include <memory>

namespace dsp
{
/** Scratch arenas of one size, shared by every chain in the process that needs that size.

    A host with many tracks runs them one after another on its audio thread (or on a few): if
    each instance had scratch of its own, every block would find its scratch evicted by the other
    tracks' and fetch it from memory again. Taking the arena the previous instance has just
    given back, it finds it in the caches.

    Each member brings one arena when it joins and takes one away when it leaves, so while a
    member runs a block there is always a free arena for it: take() never allocates, never fails
    and never waits for another thread to finish anything (it may scan the slots again when other
    threads took and gave back arenas under its scan). Joining and leaving allocate and may wait
    for a running block to give an arena back; they run on the preparing thread. */
class ScratchPool
{
public:
    /** One chain's place in a pool. Not copyable; moving keeps the place. */
    class Membership
    {
    public:
        Membership() = default;
        ~Membership();
        Membership (Membership&& other) noexcept;
        Membership& operator= (Membership&& other) noexcept;

        /** An arena of at least the joined size, aligned to 64 bytes, for this member alone until
            given back. Real-time safe: a scan of the pool's slots, lock-free. */
        std::byte* take() noexcept;
        void giveBack (std::byte* arena) noexcept;

        bool isMember() const noexcept { return pool != nullptr; }
        size_t getBytes() const noexcept;

        /** Arenas in this member's pool now, free or taken (for tests). */
        int countPoolArenas() const noexcept;

    private:
        friend class ScratchPool;
        explicit Membership (std::shared_ptr<ScratchPool> p) noexcept : pool (std::move (p)) {}
        void leave();
        std::shared_ptr<ScratchPool> pool;
        void* takenSlot = nullptr;
    };

    /** Joins the pool of arenas of `bytes` bytes (creating it), bringing one arena. */
    static Membership join (size_t bytes);

    explicit ScratchPool (size_t bytes) noexcept : arenaBytes (bytes) {}
    ~ScratchPool();
    ScratchPool (const ScratchPool&) = delete;
    ScratchPool& operator= (const ScratchPool&) = delete;

private:
    // A slot holds a free arena, the taken marker or nothing (its arena left with a member; a
    // later member refills it). Slots are only ever added, at the head, and freed with the pool,
    // so a scan may follow `next` without any lock.
    struct Slot
    {
        std::atomic<std::byte*> arena { nullptr };
        Slot* next = nullptr;
    };

    std::byte* take (void*& slot) noexcept;
    static void giveBack (void* slot, std::byte* arena) noexcept;
    void addArena();
    void removeArena();
    int countArenas() const noexcept;
    static std::byte* takenMarker() noexcept;

    const size_t arenaBytes;
    std::atomic<Slot*> head { nullptr };
};
} // namespace dsp
