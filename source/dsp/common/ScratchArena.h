#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstddef>
#include <memory>

namespace dsp
{
/** Memory a unit needs only while one block runs (interleaved pairs, levels, spectra under
    work): its contents are dead between two blocks, so every instance on one thread can run on
    the same memory, which then stays in the caches from one track to the next (see ScratchPool).

    A unit reserves its buffers at preparation and finds them at the same offsets in whichever
    memory the block runs with. A unit on its own lays out and owns its arena; a unit inside
    another shares its owner's (shareWith() before preparing), whose layout it then extends, so
    the whole chain's scratch is one arena. Preparing thread, except useMemory() and the spans'
    and channels' accessors and views, which are real-time safe. */
class ScratchArena
{
    struct Memory;

public:
    /** A run of `size()` values of T inside an arena. */
    template <typename T>
    class Span
    {
    public:
        Span() = default;
        T* data() const noexcept { return reinterpret_cast<T*> (memory->base + offset); }
        size_t size() const noexcept { return count; }
        T* begin() const noexcept { return data(); }
        T* end() const noexcept { return data() + count; }
        T& operator[] (size_t index) const noexcept { return data()[index]; }

    private:
        friend class ScratchArena;
        Span (const Memory* m, size_t o, size_t n) noexcept : memory (m), offset (o), count (n) {}
        const Memory* memory = nullptr;
        size_t offset = 0, count = 0;
    };

    /** numChannels runs of `length` floats, as an AudioBuffer's channels. */
    class Channels
    {
    public:
        float* getWritePointer (int channel) const noexcept { return samples.data() + (size_t) channel * stride; }
        const float* getReadPointer (int channel) const noexcept { return getWritePointer (channel); }
        int getNumChannels() const noexcept { return numChannels; }
        int getNumSamples() const noexcept { return length; }

        /** The first `channels` channels and `numSamples` samples as a buffer referring to this
            memory (no allocation below 32 channels, as for any such view). */
        juce::AudioBuffer<float> view (int channels, int numSamples) const noexcept;

    private:
        friend class ScratchArena;
        Span<float> samples;
        int numChannels = 0, length = 0;
        size_t stride = 0;
    };

    ScratchArena();

    /** From now on reservations extend `owner`'s layout (and so, if the owner shares too, its
        owner's: share from the outermost unit inwards). */
    void shareWith (const ScratchArena& owner) noexcept
    {
        memory = owner.memory;
        shared = true;
    }
    bool isShared() const noexcept { return shared; }

    /** Forgets every reservation, to lay out afresh; nothing when shared (the owner does that). */
    void startLayout() noexcept;

    /** Room for count values of T, aligned for any SIMD load; the contents are undefined at
        the start of each block. */
    template <typename T>
    Span<T> reserve (size_t count)
    {
        const auto offset = memory->bytes;
        memory->bytes += (count * sizeof (T) + alignment - 1) / alignment * alignment;
        return Span<T> (memory.get(), offset, count);
    }

    Channels reserveChannels (int numChannels, int length);

    /** Allocates this arena's own memory for its layout (kept when the size is unchanged);
        nothing when shared. */
    void finishLayout();

    /** Bytes of the layout. */
    size_t getBytes() const noexcept { return memory->bytes; }

    /** The memory the next blocks run with, of at least getBytes() bytes and aligned to 64
        (for an arena whose memory comes from a ScratchPool). Real-time safe. */
    void useMemory (std::byte* newMemory) noexcept { memory->base = newMemory; }

    static constexpr size_t alignment = 64;

private:
    // Held by every unit that shares the arena, so that a unit may be moved or copied after its
    // preparation (a copy runs on the same scratch).
    struct Memory
    {
        size_t bytes = 0;
        std::byte* base = nullptr;
        std::unique_ptr<std::byte[]> own;
        size_t ownBytes = 0;
    };

    std::shared_ptr<Memory> memory;
    bool shared = false;
};
} // namespace dsp
