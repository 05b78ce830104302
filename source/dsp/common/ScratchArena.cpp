#include "ScratchArena.h"

namespace dsp
{
juce::AudioBuffer<float> ScratchArena::Channels::view (int channels, int numSamples) const noexcept
{
    // The buffer copies the pointers into its own room for up to 31 channels.
    constexpr int maximumChannels = 31;
    jassert (channels <= maximumChannels && numSamples <= length);
    float* pointers[maximumChannels] {};
    channels = juce::jlimit (0, maximumChannels, std::min (channels, numChannels));
    for (int c = 0; c < channels; ++c)
        pointers[c] = getWritePointer (c);
    return juce::AudioBuffer<float> (pointers, channels, numSamples);
}

ScratchArena::ScratchArena() : memory (std::make_shared<Memory>()) {}

void ScratchArena::startLayout() noexcept
{
    if (! isShared())
        memory->bytes = 0;
}

ScratchArena::Channels ScratchArena::reserveChannels (int numChannels, int length)
{
    Channels channels;
    channels.numChannels = std::max (0, numChannels);
    channels.length = std::max (0, length);
    // Each channel starts aligned: the kernels' loads are then the same as in a buffer of its own.
    constexpr auto floatsPerLine = alignment / sizeof (float);
    channels.stride = ((size_t) channels.length + floatsPerLine - 1) / floatsPerLine * floatsPerLine;
    channels.samples = reserve<float> ((size_t) channels.numChannels * channels.stride);
    return channels;
}

void ScratchArena::finishLayout()
{
    if (isShared())
        return;
    auto& m = *memory;
    if (m.own == nullptr || m.ownBytes != m.bytes)
    {
        // Aligned by hand: a plain new[] of bytes promises only the alignment of max_align_t.
        m.ownBytes = m.bytes;
        m.own = std::make_unique<std::byte[]> (m.bytes + alignment);
    }
    const auto address = reinterpret_cast<std::uintptr_t> (m.own.get());
    m.base = m.own.get() + (alignment - address % alignment) % alignment;
}
} // namespace dsp
