/*
 * Loads a VST3 module, creates the first audio-effect class that can be made, and drives its
 * component, audio processor and edit controller directly through the SDK interfaces. The
 * constructor finds and initialises the three objects and connects component and controller,
 * recording any failure in `error`. prepare() then sets the buses and processing set-up and
 * activates the component. process() wraps the caller's buffers, a reusable fixed-capacity
 * ParameterChanges and a running ProcessContext in one ProcessData. The host objects here keep no
 * reference count, so they must outlive every call that hands them out.
 */
#include "RawVst3Plugin.h"

#include <pluginterfaces/vst/ivstmessage.h>
#include <pluginterfaces/vst/ivstparameterchanges.h>
#include <pluginterfaces/vst/vstspeaker.h>

#include <array>
#include <cstring>

using namespace Steinberg;

namespace
{
/** The COM identity of a host object that lives as long as the RawVst3Plugin that owns it. */
tresult answerQuery (FUnknown* self, const TUID asked, const TUID own, void** object)
{
    // Matches either the object's own interface ID or FUnknown's, compared over the whole TUID.
    // Any other ID clears *object and yields kNoInterface.
    if (std::memcmp (asked, own, sizeof (TUID)) == 0 || std::memcmp (asked, FUnknown_iid, sizeof (TUID)) == 0)
    {
        *object = self;
        return kResultOk;
    }
    *object = nullptr;
    return kNoInterface;
}

// Copies code units up to the first zero or 128 units, keeping each unit as one char. A title
// therefore equals a std::string only where every character fits in one char.
std::string narrow (const Vst::String128 text)
{
    std::string out;
    for (size_t i = 0; i < 128 && text[i] != 0; ++i)
        out += (char) text[i];
    return out;
}

/** The points of one parameter in one process call, in storage sized once. */
class PointQueue final : public Vst::IParamValueQueue
{
public:
    // Reuses the slot for another parameter. Old points stay in the array but are hidden once
    // count is zero, so nothing is allocated between process calls.
    void reset (Vst::ParamID newId)
    {
        id = newId;
        count = 0;
    }

    Vst::ParamID PLUGIN_API getParameterId() override { return id; }
    int32 PLUGIN_API getPointCount() override { return count; }

    tresult PLUGIN_API getPoint (int32 index, int32& sampleOffset, Vst::ParamValue& value) override
    {
        // Indexes outside [0, count) are refused rather than read from the unused tail of the
        // array.
        if (index < 0 || index >= count)
            return kResultFalse;
        sampleOffset = points[(size_t) index].sampleOffset;
        value = points[(size_t) index].value;
        return kResultTrue;
    }

    tresult PLUGIN_API addPoint (int32 sampleOffset, Vst::ParamValue value, int32& index) override
    {
        // Fails instead of growing once all 64 slots hold points, so set() reports false. Points
        // keep their call order and nothing sorts them.
        if (count == (int32) points.size())
            return kResultFalse;
        index = count;
        points[(size_t) count++] = { sampleOffset, value };
        return kResultTrue;
    }

    tresult PLUGIN_API queryInterface (const TUID asked, void** object) override { return answerQuery (this, asked, Vst::IParamValueQueue_iid, object); }
    // Never deletes: the queues live in ParameterChanges' array for its whole life.
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

private:
    struct Point
    {
        int32 sampleOffset;
        Vst::ParamValue value;
    };

    Vst::ParamID id = 0;
    int32 count = 0;
    std::array<Point, 64> points {};
};
} // namespace

/** The parameter changes a host hands to one process call. */
class RawVst3Plugin::ParameterChanges final : public Vst::IParameterChanges
{
public:
    // Rebuilds the changes from scratch on every call. Each point goes into its parameter's queue,
    // which is created on first sight. Example: points for IDs 5, 7, 5 give two queues, ID 5 with
    // two points and ID 7 with one. A ninth distinct ID, or a 65th point for one ID, returns
    // false.
    bool set (const std::vector<ParameterPoint>& newPoints)
    {
        used = 0;
        for (const auto& point : newPoints)
        {
            int32 index = 0;
            auto* queue = addParameterData (point.id, index);
            int32 pointIndex = 0;
            if (queue == nullptr || queue->addPoint (point.sampleOffset, point.normalisedValue, pointIndex) != kResultTrue)
                return false;
        }
        return true;
    }

    int32 PLUGIN_API getParameterCount() override { return used; }

    Vst::IParamValueQueue* PLUGIN_API getParameterData (int32 index) override
    {
        return index >= 0 && index < used ? &queues[(size_t) index] : nullptr;
    }

    Vst::IParamValueQueue* PLUGIN_API addParameterData (const Vst::ParamID& id, int32& index) override
    {
        // A linear search keeps one queue per ID. On a miss, index ends equal to used, which is
        // the index the new queue receives.
        for (index = 0; index < used; ++index)
            if (queues[(size_t) index].getParameterId() == id)
                return &queues[(size_t) index];
        if (used == (int32) queues.size())
            return nullptr;
        queues[(size_t) used].reset (id);
        return &queues[(size_t) used++];
    }

    tresult PLUGIN_API queryInterface (const TUID asked, void** object) override { return answerQuery (this, asked, Vst::IParameterChanges_iid, object); }
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

private:
    std::array<PointQueue, 8> queues;
    int32 used = 0;
};

RawVst3Plugin::RawVst3Plugin (const char* binaryPath)
    : module (binaryPath), parameterChanges (std::make_unique<ParameterChanges>())
{
    // A null factory means either the library did not load, when handle is null and dlerror() has
    // the reason, or it loaded without a factory.
    if (module.factory == nullptr)
    {
        const char* reason = module.handle == nullptr ? dlerror() : "no factory";
        error = std::string ("cannot open the VST3 module ") + binaryPath + ": " + (reason != nullptr ? reason : "unknown");
        return;
    }

    // Stops at the first audio-module class for which createInstance yields a component. Classes
    // that fail to create are skipped.
    for (int32 i = 0; i < module.factory->countClasses() && component == nullptr; ++i)
    {
        PClassInfo info {};
        if (module.factory->getClassInfo (i, &info) == kResultOk && std::strcmp (info.category, kVstAudioEffectClass) == 0)
            module.factory->createInstance (info.cid, Vst::IComponent_iid, (void**) &component);
    }
    if (component == nullptr || component->initialize (nullptr) != kResultOk)
    {
        error = "no audio module class, or it would not initialise";
        return;
    }
    // The processor is another interface of the same object. If it is null, the check below
    // catches it.
    component->queryInterface (Vst::IAudioProcessor_iid, (void**) &processor);

    TUID controllerId {};
    // The controller is a separate class whose ID comes from the component itself.
    if (component->getControllerClassId (controllerId) == kResultTrue)
        module.factory->createInstance (controllerId, Vst::IEditController_iid, (void**) &controller);
    if (processor == nullptr || controller == nullptr || controller->initialize (nullptr) != kResultOk)
    {
        error = "no audio processor or edit controller";
        return;
    }

    // Connected as hosts connect them, so that the controller knows the processor's parameters.
    Vst::IConnectionPoint* componentPoint = nullptr;
    Vst::IConnectionPoint* controllerPoint = nullptr;
    component->queryInterface (Vst::IConnectionPoint_iid, (void**) &componentPoint);
    controller->queryInterface (Vst::IConnectionPoint_iid, (void**) &controllerPoint);
    if (componentPoint != nullptr && controllerPoint != nullptr)
    {
        componentPoint->connect (controllerPoint);
        controllerPoint->connect (componentPoint);
    }
    else
        error = "component and controller cannot be connected";
    // Each queried connection point carries a reference from queryInterface that is dropped here.
    // The connection made above stays in place.
    if (componentPoint != nullptr)
        componentPoint->release();
    if (controllerPoint != nullptr)
        controllerPoint->release();
}

// Undoes prepare() only if it activated the component. The controller is then terminated and
// released, the processor interface is released, and the component is terminated last.
RawVst3Plugin::~RawVst3Plugin()
{
    if (active)
    {
        processor->setProcessing (false);
        component->setActive (false);
    }
    if (controller != nullptr)
    {
        controller->terminate();
        controller->release();
    }
    if (processor != nullptr)
        processor->release();
    if (component != nullptr)
    {
        component->terminate();
        component->release();
    }
}

bool RawVst3Plugin::prepare (double sampleRate, int maxSamplesPerBlock, int numChannels)
{
    if (! error.empty())
        return false;
    // Any earlier activation is undone first, because the bus arrangement and setupProcessing are
    // changed while the component is inactive.
    if (active)
    {
        processor->setProcessing (false);
        component->setActive (false);
        active = false;
    }

    // Only a count of 1 selects mono; every other count asks for stereo.
    Vst::SpeakerArrangement arrangement = numChannels == 1 ? Vst::SpeakerArr::kMono : Vst::SpeakerArr::kStereo;
    // Uses one input and one output bus with the same arrangement. If the plug-in refuses it,
    // prepare() returns false and the component stays inactive.
    if (processor->setBusArrangements (&arrangement, 1, &arrangement, 1) != kResultTrue)
        return false;
    component->activateBus (Vst::kAudio, Vst::kInput, 0, true);
    component->activateBus (Vst::kAudio, Vst::kOutput, 0, true);

    // Real-time mode and 32-bit samples match the channelBuffers32 that process() fills. The
    // maximum block size is only announced here; process() does not hold later calls to it.
    Vst::ProcessSetup setup { Vst::kRealtime, Vst::kSample32, maxSamplesPerBlock, sampleRate };
    if (processor->setupProcessing (setup) != kResultTrue || component->setActive (true) != kResultOk)
        return false;
    processor->setProcessing (true);
    active = true;
    channels = numChannels;

    // The transport restarts at zero on every prepare: playing, at tempo 120, with musical time
    // marked valid.
    context = {};
    context.state = Vst::ProcessContext::kPlaying | Vst::ProcessContext::kTempoValid | Vst::ProcessContext::kProjectTimeMusicValid;
    context.sampleRate = sampleRate;
    context.tempo = 120.0;
    return true;
}

int RawVst3Plugin::getLatencySamples() const
{
    // -1 stands apart from any latency a plug-in can report, which is unsigned.
    return processor != nullptr ? (int) processor->getLatencySamples() : -1;
}

std::optional<Vst::ParamID> RawVst3Plugin::findParameterWhere (const std::string& title, bool hostBypass) const
{
    // The controller check sits in the loop condition, so a failed load yields nullopt without a
    // call through null.
    for (int32 i = 0; controller != nullptr && i < controller->getParameterCount(); ++i)
    {
        Vst::ParameterInfo info {};
        if (controller->getParameterInfo (i, info) != kResultOk)
            continue;
        const bool isHostBypass = (info.flags & Vst::ParameterInfo::kIsBypass) != 0;
        // In bypass mode the title is ignored and the first flagged parameter wins. Otherwise the
        // flagged parameter is excluded, so a title it shares still finds the plug-in's own
        // parameter.
        if (hostBypass ? isHostBypass : (! isHostBypass && narrow (info.title) == title))
            return info.id;
    }
    return std::nullopt;
}

std::optional<Vst::ParamID> RawVst3Plugin::findParameter (const std::string& title) const
{
    return findParameterWhere (title, false);
}

std::optional<Vst::ParamID> RawVst3Plugin::findHostBypass() const
{
    // The empty title is never compared, since hostBypass selects by flag alone.
    return findParameterWhere ({}, true);
}

tresult RawVst3Plugin::process (const float* const* input, float* const* output, int numSamples, const std::vector<ParameterPoint>& points)
{
    // Returns kResultFalse without calling the plug-in when prepare() has not succeeded or the
    // points overflow the fixed queues.
    if (! active || ! parameterChanges->set (points))
        return kResultFalse;

    // Both buses take the channel count from prepare(). The caller passes that many pointers per
    // side, each valid for numSamples samples.
    Vst::AudioBusBuffers inputBus {};
    inputBus.numChannels = channels;
    inputBus.channelBuffers32 = const_cast<float**> (input);
    Vst::AudioBusBuffers outputBus {};
    outputBus.numChannels = channels;
    outputBus.channelBuffers32 = const_cast<float**> (output);

    Vst::ProcessData data;
    data.processMode = Vst::kRealtime;
    data.symbolicSampleSize = Vst::kSample32;
    data.numSamples = numSamples;
    data.numInputs = 1;
    data.numOutputs = 1;
    data.inputs = &inputBus;
    data.outputs = &outputBus;
    // The same changes object serves every call, so nothing is allocated for it here.
    data.inputParameterChanges = parameterChanges.get();
    data.processContext = &context;

    const auto result = processor->process (data);
    // Time advances after the call, so the plug-in sees the start of its block. Musical time
    // counts quarter notes at the fixed tempo. Example: 480 samples at 48 kHz is 0.01 s, times
    // 120/60, which adds 0.02.
    context.projectTimeSamples += numSamples;
    context.projectTimeMusic += numSamples / context.sampleRate * context.tempo / 60.0;
    return result;
}
