/*
 * Hosts the built LV2 plug-in in process through lilv, the way an LV2 host does. One process-wide
 * World loads the LV2 specifications and the bundle once, finds the plug-in by URI and holds the
 * URI nodes and the URID map that every instance shares. instantiate replaces any old instance,
 * offers features under a lock, then connects the ports and activates. Control values live in a
 * map keyed by port symbol, so they outlive instances. run connects the block's channels in place,
 * sets the enabled port, resets the output sequences and runs; describeControlPorts reads the
 * Turtle data without an instance.
 */
#include "Lv2Instance.h"

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>

#include <mutex>

namespace
{
/** The host's URID map: URIs are mapped while the plug-in is made, from any thread. */
struct UridMap
{
    LV2_URID map (const char* uri)
    {
        const std::scoped_lock lock { mutex };
        // The id is computed before emplace inserts, and emplace keeps an existing entry, so a
        // known URI returns its old id and a new one gets the next: "a" gives 1, "b" gives 2, "a"
        // again gives 1. Zero, which LV2 reserves, is never handed out.
        return ids.emplace (uri, (LV2_URID) ids.size() + 1).first->second;
    }

    std::mutex mutex;
    std::map<std::string, LV2_URID> ids;
    // The feature's handle is this object, so the map must stay where it is; as a member of the
    // static World it does.
    LV2_URID_Map feature { this, [] (LV2_URID_Map_Handle handle, const char* uri) { return static_cast<UridMap*> (handle)->map (uri); } };
};

/** One lilv world for the whole process: the LV2 specifications from the system and the built
    bundle, as a host finds them on its LV2_PATH. */
struct World
{
    World()
    {
        // A colon-separated search path: the built bundle's parent folder first, then the system's
        // LV2 folder for the specifications.
        const auto path = Lv2Instance::bundle().getParentDirectory().getFullPathName() + ":/usr/lib/lv2";
        auto* pathNode = lilv_new_string (world, path.toRawUTF8());
        lilv_world_set_option (world, LILV_OPTION_LV2_PATH, pathNode);
        lilv_node_free (pathNode);
        lilv_world_load_all (world);

        auto* uriNode = lilv_new_uri (world, Lv2Instance::uri());
        // Stays nullptr when the URI is not found; instantiate and describeControlPorts check for
        // that before using it.
        plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), uriNode);
        lilv_node_free (uriNode);
    }

    ~World()
    {
        // Only the nodes made here are freed; plugin belongs to the world and goes with
        // lilv_world_free.
        for (auto* node : { inputPort, audioPort, controlPort, atomPort, enabled, unit, designation })
            lilv_node_free (node);
        lilv_world_free (world);
    }

    LilvNode* uriNode (const char* uri) { return lilv_new_uri (world, uri); }

    // world is declared before the nodes so it exists when the member initialisers below call
    // uriNode on it.
    LilvWorld* world = lilv_world_new();
    const LilvPlugin* plugin = nullptr;
    UridMap urids;
    LilvNode* inputPort = uriNode (LV2_CORE__InputPort);
    LilvNode* audioPort = uriNode (LV2_CORE__AudioPort);
    LilvNode* controlPort = uriNode (LV2_CORE__ControlPort);
    LilvNode* atomPort = uriNode (LV2_ATOM__AtomPort);
    LilvNode* enabled = uriNode (LV2_CORE_PREFIX "enabled");
    LilvNode* unit = uriNode ("http://lv2plug.in/ns/extensions/units#unit");
    LilvNode* designation = uriNode (LV2_CORE__designation);
    // Serialises instantiate across every Lv2Instance, which all share this world and its URID
    // map.
    std::mutex instantiation;
};

World& theWorld()
{
    // A function-local static is built on first use, and that first construction is thread-safe.
    static World world;
    return world;
}

std::string textOf (const LilvNode* node)
{
    return node != nullptr ? std::string (lilv_node_as_string (node)) : std::string();
}

constexpr std::size_t atomBufferBytes = 16384; // above the rsz:minimumSize the plug-in asks for
} // namespace

Lv2Instance::Lv2Instance() = default;

Lv2Instance::~Lv2Instance() { release(); }

juce::File Lv2Instance::bundle() { return juce::File (ORVANE_TEST_LV2_BUNDLE); }

const char* Lv2Instance::uri() { return "https://kestova.example/plugins/orvane"; }

void Lv2Instance::release() noexcept
{
    // Does nothing without an instance; deactivates before freeing, so a later instantiate or the
    // destructor can call it freely.
    if (instance == nullptr)
        return;
    auto* lilvInstance = static_cast<LilvInstance*> (instance);
    lilv_instance_deactivate (lilvInstance);
    lilv_instance_free (lilvInstance);
    instance = nullptr;
}

bool Lv2Instance::instantiate (double sampleRate, const Features& features, juce::String& error)
{
    auto& world = theWorld();
    // Returns before release, so a failed lookup leaves any running instance in place.
    if (world.plugin == nullptr)
    {
        error = juce::String ("lilv does not find ") + uri() + " in " + bundle().getParentDirectory().getFullPathName();
        return false;
    }
    release();

    const std::scoped_lock lock { world.instantiation };
    // The option's value points at this member rather than a local, so it stays valid for the life
    // of this object.
    announcedBlockLength = features.maxBlockLength;
    const LV2_Options_Option options[] = {
        { LV2_OPTIONS_INSTANCE, 0, world.urids.map (LV2_BUF_SIZE__maxBlockLength), sizeof (std::int32_t), world.urids.map (LV2_ATOM__Int), &announcedBlockLength },
        { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr },
    };
    const LV2_Feature mapFeature { LV2_URID__map, &world.urids.feature };
    const LV2_Feature optionsFeature { LV2_OPTIONS__options, const_cast<LV2_Options_Option*> (options) };
    const LV2_Feature boundedFeature { LV2_BUF_SIZE__boundedBlockLength, nullptr };
    // Both feature lists end with nullptr; without offered features the plug-in gets the empty
    // list.
    const LV2_Feature* const offered[] = { &mapFeature, &optionsFeature, &boundedFeature, nullptr };
    const LV2_Feature* const none[] = { nullptr };

    instance = lilv_plugin_instantiate (world.plugin, sampleRate, features.offered ? offered : none);
    if (instance == nullptr)
    {
        error = "lilv could not instantiate the plug-in";
        return false;
    }
    // Ports are connected before activation, so the plug-in never runs with unconnected buffers.
    connectPorts();
    lilv_instance_activate (static_cast<LilvInstance*> (instance));
    return true;
}

void Lv2Instance::connectPorts()
{
    auto& world = theWorld();
    auto* lilvInstance = static_cast<LilvInstance*> (instance);
    const auto numPorts = lilv_plugin_get_num_ports (world.plugin);
    // lilv leaves NaN where a port declares no default; those become 0 below.
    std::vector<float> defaults (numPorts);
    lilv_plugin_get_port_ranges_float (world.plugin, nullptr, nullptr, defaults.data());

    const auto* enabledPort = lilv_plugin_get_port_by_designation (world.plugin, world.inputPort, world.enabled);
    // numPorts serves as a sentinel index that no port has, so a missing enabled or latency port
    // never matches.
    const auto enabledIndex = enabledPort != nullptr ? lilv_port_get_index (world.plugin, enabledPort) : numPorts;
    const auto latencyIndex = lilv_plugin_has_latency (world.plugin) ? lilv_plugin_get_latency_port_index (world.plugin) : numPorts;

    audioInputs.clear();
    audioOutputs.clear();
    atomPorts.clear();
    enabled = latency = nullptr;
    // Mapped here, outside run, so that run never touches the URID map and its lock.
    chunkType = world.urids.map (LV2_ATOM__Chunk);
    for (std::uint32_t index = 0; index < numPorts; ++index)
    {
        const auto* port = lilv_plugin_get_port_by_index (world.plugin, index);
        const bool isInput = lilv_port_is_a (world.plugin, port, world.inputPort);
        if (lilv_port_is_a (world.plugin, port, world.audioPort))
        {
            (isInput ? audioInputs : audioOutputs).push_back (index);
        }
        else if (lilv_port_is_a (world.plugin, port, world.controlPort))
        {
            const std::string symbol = lilv_node_as_string (lilv_port_get_symbol (world.plugin, port));
            // Values stay with the host across instances; a new port starts at its default.
            auto [value, isNew] = controls.emplace (symbol, std::isnan (defaults[index]) ? 0.0f : defaults[index]);
            // A std::map node never moves, so the pointer handed to the plug-in stays valid across
            // later inserts and instances.
            lilv_instance_connect_port (lilvInstance, index, &value->second);
            if (index == enabledIndex)
                enabled = &value->second;
            if (index == latencyIndex)
                latency = &value->second;
        }
        else if (lilv_port_is_a (world.plugin, port, world.atomPort))
        {
            // An empty sequence in, and room for the plug-in's events out.
            auto& buffer = atomPorts.emplace_back (AtomBuffer { isInput, std::vector<std::uint64_t> (atomBufferBytes / sizeof (std::uint64_t)) });
            auto* sequence = reinterpret_cast<LV2_Atom_Sequence*> (buffer.storage.data());
            sequence->atom.type = world.urids.map (LV2_ATOM__Sequence);
            // The size covers only the sequence body header, which makes a sequence with no
            // events.
            sequence->atom.size = sizeof (LV2_Atom_Sequence_Body);
            lilv_instance_connect_port (lilvInstance, index, sequence);
        }
    }
}

void Lv2Instance::run (juce::AudioBuffer<float>& block, bool hostBypassed) noexcept
{
    auto* lilvInstance = static_cast<LilvInstance*> (instance);
    // Each input and output of channel c gets the same buffer, so the plug-in works in place. The
    // block needs at least as many channels as the plug-in has inputs.
    for (size_t c = 0; c < audioInputs.size(); ++c)
    {
        auto* channel = block.getWritePointer ((int) c);
        lilv_instance_connect_port (lilvInstance, audioInputs[c], channel);
        lilv_instance_connect_port (lilvInstance, audioOutputs[c], channel);
    }
    if (enabled != nullptr)
        *enabled = hostBypassed ? 0.0f : 1.0f;
    // An output sequence is handed over empty, with its whole capacity, before every run.
    for (auto& buffer : atomPorts)
    {
        if (buffer.isInput)
            continue;
        auto* sequence = reinterpret_cast<LV2_Atom_Sequence*> (buffer.storage.data());
        sequence->atom.type = chunkType;
        // An output sequence is offered as a chunk whose size is the space the plug-in may fill:
        // 16384 bytes minus the 8-byte atom header gives 16376.
        sequence->atom.size = (std::uint32_t) (atomBufferBytes - sizeof (LV2_Atom));
    }
    // The block's length is the sample count for this run; slicing overlong blocks is left to the
    // plug-in.
    lilv_instance_run (lilvInstance, (std::uint32_t) block.getNumSamples());
}

void* Lv2Instance::handle() const noexcept
{
    return instance != nullptr ? lilv_instance_get_handle (static_cast<LilvInstance*> (instance)) : nullptr;
}

LV2_URID_Map* Lv2Instance::uridMap() { return &theWorld().urids.feature; }

float* Lv2Instance::control (const std::string& symbol)
{
    const auto found = controls.find (symbol);
    // Points into the controls map, so it stays valid for this object's life, across new
    // instances.
    return found != controls.end() ? &found->second : nullptr;
}

int Lv2Instance::latencySamples() const noexcept
{
    // Rounds what the plug-in last wrote; -1 when the plug-in has no latency port.
    return latency != nullptr ? juce::roundToInt (*latency) : -1;
}

std::map<std::string, Lv2Instance::PortDescription> Lv2Instance::describeControlPorts()
{
    auto& world = theWorld();
    std::map<std::string, PortDescription> ports;
    if (world.plugin == nullptr)
        return ports;

    // Walks every port and keeps only control ports, inputs and outputs alike.
    for (std::uint32_t index = 0; index < lilv_plugin_get_num_ports (world.plugin); ++index)
    {
        const auto* port = lilv_plugin_get_port_by_index (world.plugin, index);
        if (! lilv_port_is_a (world.plugin, port, world.controlPort))
            continue;

        // Name, range, unit, designation and properties are filled in below.
        PortDescription description { index, lilv_port_is_a (world.plugin, port, world.inputPort), {}, 0.0f, 0.0f, 0.0f, {}, {}, {} };
        auto* name = lilv_port_get_name (world.plugin, port);
        description.name = textOf (name);
        lilv_node_free (name);

        LilvNode *defaultValue = nullptr, *minimum = nullptr, *maximum = nullptr;
        lilv_port_get_range (world.plugin, port, &defaultValue, &minimum, &maximum);
        // A missing default, minimum or maximum becomes NaN, so a test sees it as absent rather
        // than as zero.
        description.defaultValue = defaultValue != nullptr ? lilv_node_as_float (defaultValue) : std::nanf ("");
        description.minimum = minimum != nullptr ? lilv_node_as_float (minimum) : std::nanf ("");
        description.maximum = maximum != nullptr ? lilv_node_as_float (maximum) : std::nanf ("");
        for (auto* node : { defaultValue, minimum, maximum })
            lilv_node_free (node);

        if (auto* units = lilv_port_get_value (world.plugin, port, world.unit))
        {
            // Only the first unit is kept when a port names more than one.
            description.unitUri = textOf (lilv_nodes_get_first (units));
            lilv_nodes_free (units);
        }
        if (auto* designations = lilv_port_get_value (world.plugin, port, world.designation))
        {
            description.designation = textOf (lilv_nodes_get_first (designations));
            lilv_nodes_free (designations);
        }
        if (auto* properties = lilv_port_get_properties (world.plugin, port))
        {
            LILV_FOREACH (nodes, i, properties)
                description.properties.push_back (textOf (lilv_nodes_get (properties, i)));
            lilv_nodes_free (properties);
        }

        // Keyed by port symbol, which the LV2 specification requires to be unique within a
        // plug-in.
        ports.emplace (textOf (lilv_port_get_symbol (world.plugin, port)), description);
    }
    return ports;
}
