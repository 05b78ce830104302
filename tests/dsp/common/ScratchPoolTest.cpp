// The scratch pool as the chains use it: members of one size share arenas, a member running a
// block always gets an arena nobody else holds, taking one never allocates, and members may come
// and go while others run.

#include <gtest/gtest.h>

#include "dsp/common/ScratchArena.h"
#include "dsp/common/ScratchPool.h"
#include "helpers/AllocationCounter.h"

#include <atomic>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

using dsp::ScratchPool;

TEST (ScratchPool, MembersOfOneSizeShareAnArenaOneAtATimeAndEachHoldsItsOwnAtOnce)
{
    // A size no other test uses, so the pool is this test's alone.
    constexpr size_t bytes = 4096 + 64 * 7;
    std::vector<ScratchPool::Membership> members;
    for (int i = 0; i < 3; ++i)
        members.push_back (ScratchPool::join (bytes));
    auto other = ScratchPool::join (bytes + 64);

    // One after another, as a host runs its tracks on one thread: the same arena every time.
    std::set<std::byte*> inTurn;
    for (int round = 0; round < 4; ++round)
        for (auto& member : members)
        {
            ScopedAllocationCount allocations;
            auto* arena = member.take();
            member.giveBack (arena);
            EXPECT_EQ (allocations.count(), 0u);
            inTurn.insert (arena);
        }
    EXPECT_EQ (inTurn.size(), 1u);

    // All at once: one arena each, aligned for any vector load, and none of the other size's.
    std::set<std::byte*> atOnce;
    std::vector<std::byte*> held;
    for (auto& member : members)
    {
        held.push_back (member.take());
        atOnce.insert (held.back());
        EXPECT_EQ (reinterpret_cast<std::uintptr_t> (held.back()) % 64, 0u);
    }
    auto* otherArena = other.take();
    EXPECT_EQ (atOnce.size(), 3u);
    EXPECT_EQ (atOnce.count (otherArena), 0u);
    other.giveBack (otherArena);
    for (size_t i = 0; i < members.size(); ++i)
        members[i].giveBack (held[i]);

    // Leaving takes an arena away; the pool ends with its last member.
    EXPECT_EQ (members.front().countPoolArenas(), 3);
    members.pop_back();
    EXPECT_EQ (members.front().countPoolArenas(), 2);
    EXPECT_EQ (other.countPoolArenas(), 1);
}

TEST (ScratchPool, ConcurrentBlocksNeverShareAnArenaWhileMembersComeAndGo)
{
    // Each thread is a chain running blocks on an audio thread of its own: it fills the whole
    // arena with its mark, lets the others run, and finds its mark intact. Meanwhile another
    // thread prepares chains of the same size and releases them again.
    constexpr size_t bytes = 16384 + 64 * 5;
    constexpr int threads = 4;
    std::atomic<bool> stop { false };
    std::atomic<int> overwritten { 0 }, blocks { 0 };

    std::vector<std::thread> audioThreads;
    for (int t = 0; t < threads; ++t)
        audioThreads.emplace_back ([&, t] {
            auto member = ScratchPool::join (bytes);
            const auto mark = (unsigned char) (t + 1);
            while (! stop.load())
            {
                auto* arena = member.take();
                std::memset (arena, mark, bytes);
                std::this_thread::yield();
                for (size_t i = 0; i < bytes; i += 61)
                    if ((unsigned char) arena[i] != mark)
                    {
                        ++overwritten;
                        break;
                    }
                member.giveBack (arena);
                ++blocks;
            }
        });

    std::thread preparing ([&] {
        for (int i = 0; i < 200; ++i)
        {
            auto joined = ScratchPool::join (bytes);
            std::this_thread::yield();
        }
    });
    preparing.join();
    while (blocks.load() < 2000)
        std::this_thread::yield();
    stop = true;
    for (auto& thread : audioThreads)
        thread.join();

    EXPECT_EQ (overwritten.load(), 0);
}
