#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <lv2/urid/urid.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

/** One instance of the built Orvane.lv2, hosted through Debian's lilv as LV2 hosts do it:
    instantiated at a sample rate (and, when the host offers features, with a URID map and an
    announced maximum block length), its ports connected to host memory, run in place.

    The sample rate and the maximum block length are fixed for an instance's life: an LV2 host
    that changes either makes a new instance. Control port values are host memory that outlives
    the instance, as in LV2 hosts. One thread runs an instance at a time. */
class Lv2Instance
{
public:
    struct Features
    {
        /** The URID map, options and bounded-block-length features; without them the plug-in is
            instantiated as lv2apply does it, with none. */
        bool offered = true;
        /** The maximum block length announced through the options feature (when offered). */
        int maxBlockLength = 512;
    };

    Lv2Instance();
    ~Lv2Instance();

    /** Replaces the running instance (if any) with a new one at this rate, keeping the control
        values; false (with an explanation in `error`) when lilv cannot find or make it. */
    bool instantiate (double sampleRate, const Features& features, juce::String& error);

    bool isInstantiated() const noexcept { return instance != nullptr; }

    /** Runs one stereo block in place (the plug-in's only layout), with the enabled port off
        when `hostBypassed`. Audio thread; the host side allocates nothing. */
    void run (juce::AudioBuffer<float>& block, bool hostBypassed = false) noexcept;

    /** The host's memory of a control port, by symbol ("level", "latency", ...); nullptr if the
        plug-in has no such port. Valid for the life of this object. */
    float* control (const std::string& symbol);

    /** The latency the plug-in wrote into its latency port in its last run. */
    int latencySamples() const noexcept;

    /** What lilv reads from the Turtle files about a control port. */
    struct PortDescription
    {
        unsigned index;
        bool isInput;
        std::string name;
        float defaultValue, minimum, maximum;
        std::string unitUri;
        std::vector<std::string> properties; // URIs of lv2:portProperty
        std::string designation;
    };
    /** Every control port, by symbol. */
    static std::map<std::string, PortDescription> describeControlPorts();

    /** The plug-in's own handle, for a UI that asks for instance access. */
    void* handle() const noexcept;

    /** The host's URID map, shared by every instance and by UIs. */
    static LV2_URID_Map* uridMap();

    /** The built bundle (Orvane.lv2) and the plug-in's URI. */
    static juce::File bundle();
    static const char* uri();

    Lv2Instance (const Lv2Instance&) = delete;
    Lv2Instance& operator= (const Lv2Instance&) = delete;

private:
    void connectPorts();
    void release() noexcept;

    void* instance = nullptr; // LilvInstance
    std::map<std::string, float> controls;
    float* enabled = nullptr;
    float* latency = nullptr;
    std::vector<unsigned> audioInputs, audioOutputs;
    struct AtomBuffer
    {
        bool isInput;
        std::vector<std::uint64_t> storage; // 8-byte aligned, as atoms must be
    };
    std::vector<AtomBuffer> atomPorts;
    std::uint32_t chunkType = 0;
    std::int32_t announcedBlockLength = 0;
};
