#pragma once

#include <string>
#include <vector>

/** One way a careless host drives the plug-in, written as data so that the same scenario can run
    in process and through each plug-in format, and the outputs be compared. */
struct HostAbuseScenario
{
    /** A parameter change the host sends with block `block`, at `sampleOffset` inside it.
        `parameter` is "level", "time", "bypass" (the plug-in's own) or "host bypass" (the host's
        bypass switch: the format's bypass flag, or processBlockBypassed in process). */
    struct Change
    {
        int block;
        int sampleOffset;
        std::string parameter;
        float normalisedValue;
    };

    std::string name;
    int channels;
    double sampleRate;
    int announcedBlockSize; // what the host announces before processing (0: nothing)
    std::vector<int> blockLengths; // cycled until numSamples have been sent
    int numSamples;
    std::vector<Change> changes;

    int blockLength (int index) const { return blockLengths[(size_t) index % blockLengths.size()]; }

    /** True when the only change turns a bypass on at the very first sample: then the output
        after the latency is exactly the delayed input. */
    bool bypassedThroughout() const
    {
        return changes.size() == 1 && changes[0].block == 0 && changes[0].sampleOffset == 0 && changes[0].normalisedValue >= 0.5f
               && (changes[0].parameter == "bypass" || changes[0].parameter == "host bypass");
    }
};

/** Blocks longer than the host announced, among normal, empty and single-sample ones: lengths of
    one more than announced, three times it and 4096, in mono and stereo at rates with four and two
    times oversampling, through the processing, the plug-in's bypass and the host's bypass, with
    changes at offsets inside over-long blocks, and from a host that announced no block size. */
inline std::vector<HostAbuseScenario> overlongBlockScenarios()
{
    return {
        { "one sample over the announced 512, stereo, 48 kHz", 2, 48000.0, 512, { 512, 513, 1, 0, 513, 512, 511, 513 }, 24000, {} },
        { "4096 and three times the announced 512, stereo, 96 kHz", 2, 96000.0, 512, { 512, 4096, 0, 1536, 1, 512, 4096, 1535 }, 48000,
          { { 1, 0, "level", 0.9f }, { 3, 0, "time", 0.1f } } },
        { "4096 as the very first block, mono, 48 kHz", 1, 48000.0, 512, { 4096, 0, 1, 513, 1536, 512 }, 24000, {} },
        { "4096 and three times the announced 256, mono, 96 kHz", 1, 96000.0, 256, { 256, 768, 4096, 1, 0, 257 }, 48000,
          { { 2, 0, "level", 0.2f } } },
        { "4096 after the announced 64, stereo, 44.1 kHz", 2, 44100.0, 64, { 64, 4096, 65, 0, 1, 192 }, 22050, {} },
        { "no block size announced, stereo, 48 kHz", 2, 48000.0, 0, { 512, 4096, 1, 0, 2000 }, 24000, {} },
        { "the plug-in's bypass through over-long blocks, stereo, 48 kHz", 2, 48000.0, 512, { 4096, 513, 1, 0, 1536 }, 24000,
          { { 0, 0, "bypass", 1.0f } } },
        { "the host's bypass through over-long blocks, mono, 96 kHz", 1, 96000.0, 512, { 512, 4096, 0, 1, 1536, 513 }, 48000,
          { { 0, 0, "host bypass", 1.0f } } },
        { "changes at offsets inside 4096 blocks, stereo, 48 kHz", 2, 48000.0, 512, { 512, 4096, 4096, 512 }, 24000,
          { { 1, 100, "level", 0.2f }, { 1, 1000, "level", 0.9f }, { 1, 2600, "time", 0.05f }, { 1, 4000, "level", 0.5f },
            { 2, 1500, "host bypass", 1.0f }, { 2, 2100, "host bypass", 0.0f }, { 2, 3000, "bypass", 1.0f }, { 3, 0, "bypass", 0.0f } } },
    };
}
