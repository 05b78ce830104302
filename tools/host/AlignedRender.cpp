/*
 * Runs a hosted plug-in block by block over a pulled input stream and pushes matching slices of
 * input and output to a sink, with the plug-in's latency removed. renderAligned pulls input
 * through fillBlock, feeds silence after the input ends, and passes each block through
 * LatencyDelay so the dry input shifts by the same amount as the plug-in's output. The first
 * `latencySamples` of output are skipped, and delivery stops when the delivered count equals the
 * input length. The in-memory overload wraps this with lambdas that read from and write to plain
 * buffers.
 */
#include "AlignedRender.h"

namespace host
{
namespace
{
/** The input delayed by the plug-in's latency, so that it lines up with the plug-in's output. */
class LatencyDelay
{
public:
    // The ring holds at least one sample so the buffer is never zero-sized, even when latency is
    // 0. It starts cleared, so the first `latencySamples` samples out are silence.
    LatencyDelay (int channels, int latencySamples) :
        ring (channels, std::max (1, latencySamples)), delaySamples (latencySamples)
    {
        ring.clear();
    }

    // Each sample put out is the one stored `delaySamples` earlier, and the new input takes its
    // slot. `out` must hold at least `numSamples`.
    void process (const juce::AudioBuffer<float>& in, juce::AudioBuffer<float>& out, int numSamples)
    {
        if (delaySamples == 0)
        {
            for (int c = 0; c < in.getNumChannels(); ++c)
                out.copyFrom (c, 0, in, c, 0, numSamples);
            return;
        }

        // Every channel starts from the same `start`, so they all end on the same index and stay
        // in step.
        const auto start = position;
        for (int c = 0; c < in.getNumChannels(); ++c)
        {
            auto* stored = ring.getWritePointer (c);
            const auto* source = in.getReadPointer (c);
            auto* destination = out.getWritePointer (c);
            int index = start;
            for (int i = 0; i < numSamples; ++i)
            {
                destination[i] = stored[index];
                stored[index] = source[i];
                index = index + 1 == delaySamples ? 0 : index + 1;
            }
            position = index;
        }
    }

private:
    juce::AudioBuffer<float> ring;
    int delaySamples = 0, position = 0;
};

/** Asks the source until the block is full or the input ends; -1 when the source failed. */
int fillBlock (const BlockSource& source, juce::AudioBuffer<float>& block, int blockSize)
{
    int filled = 0;
    while (filled < blockSize)
    {
        // The source writes after the samples it has already filled. A source may return fewer
        // samples than asked, so this keeps asking. A 0 ends the input early, and that short count
        // is what tells the caller the input is over.
        const auto got = source (block, filled, blockSize - filled);
        if (got < 0)
            return -1;
        if (got == 0)
            break;
        filled += got;
    }
    return filled;
}
} // namespace

juce::int64 renderAligned (juce::AudioProcessor& plugin, int channels, int blockSize, int latencySamples,
                           const BlockSource& source, const AlignedSink& sink)
{
    juce::AudioBuffer<float> block (channels, blockSize), delayedInput (channels, blockSize);
    LatencyDelay delay (channels, latencySamples);
    juce::MidiBuffer midi;

    juce::int64 inputLength = -1, readSamples = 0, processed = 0, delivered = 0;
    while (inputLength < 0 || delivered < inputLength)
    {
        // This restores the full block size after an earlier iteration shrank it, without
        // reallocating.
        block.setSize (channels, blockSize, false, false, true);
        int got = 0;
        if (inputLength < 0)
        {
            got = fillBlock (source, block, blockSize);
            if (got < 0)
                return -1;
            readSamples += got;
            if (got < blockSize)
                inputLength = readSamples;
        }

        // After the input, silence pushes the last `latencySamples` of output out of the plug-in.
        const auto length = inputLength < 0 ? blockSize : (int) std::min<juce::int64> (blockSize, inputLength + latencySamples - processed);
        if (length <= 0)
            break;
        // This zero-fills the unread tail, so after the input ends the plug-in is fed silence.
        for (int c = 0; c < channels; ++c)
            block.clear (c, got, blockSize - got);

        block.setSize (channels, length, true, false, true);
        // The input is delayed before processBlock overwrites `block` in place with the plug-in's
        // output.
        delay.process (block, delayedInput, length);
        plugin.processBlock (block, midi);

        // Output still inside the latency is dropped. In the example above, the first block skips
        // 100 samples and delivers 412.
        const auto skipped = (int) juce::jlimit<juce::int64> (0, length, latencySamples - processed);
        auto count = length - skipped;
        if (inputLength >= 0)
            count = (int) std::min<juce::int64> (count, inputLength - delivered);
        processed += length;
        // When latency is longer than a block, whole early blocks deliver nothing.
        if (count <= 0)
            continue;

        // These refer into the existing buffers from `skipped` on, without copying. Sample k of
        // delayedInput is input sample k − latency, which lines it up with output sample k.
        const juce::AudioBuffer<float> alignedInput (delayedInput.getArrayOfWritePointers(), channels, skipped, count);
        const juce::AudioBuffer<float> alignedOutput (block.getArrayOfWritePointers(), channels, skipped, count);
        if (! sink (alignedInput, alignedOutput, count))
            return -1;
        delivered += count;
    }
    return delivered;
}

juce::AudioBuffer<float> renderAligned (juce::AudioProcessor& plugin, const juce::AudioBuffer<float>& input, int blockSize, int latencySamples)
{
    const auto channels = input.getNumChannels();
    juce::AudioBuffer<float> output (channels, input.getNumSamples());
    int read = 0, written = 0;

    const auto fromMemory = [&] (juce::AudioBuffer<float>& block, int startSample, int maxSamples)
    {
        const auto count = std::min (maxSamples, input.getNumSamples() - read);
        for (int c = 0; c < channels; ++c)
            block.copyFrom (c, startSample, input, c, read, count);
        read += count;
        return count;
    };
    const auto intoMemory = [&] (const juce::AudioBuffer<float>&, const juce::AudioBuffer<float>& out, int numSamples)
    {
        for (int c = 0; c < channels; ++c)
            output.copyFrom (c, written, out, c, 0, numSamples);
        written += numSamples;
        return true;
    };

    // A count short of the input length gives an empty buffer.
    if (renderAligned (plugin, channels, blockSize, latencySamples, fromMemory, intoMemory) != input.getNumSamples())
        return {};
    return output;
}
} // namespace host
