#pragma once

#include "helpers/Vst3Module.h"

#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivstprocesscontext.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

/** The built bundle driven through the bare VST3 interfaces, as a host written on Steinberg's SDK
    drives it. No hosting layer sits in between, so a test decides every field of a process call:
    blocks longer than the announced maximum, parameter changes at any sample offset. The edit
    controller is connected only to learn the parameter IDs. Message-thread calls and process()
    come from the test's thread; process() allocates nothing. */
class RawVst3Plugin
{
public:
    struct ParameterPoint
    {
        Steinberg::Vst::ParamID id;
        Steinberg::int32 sampleOffset;
        double normalisedValue;
    };

    explicit RawVst3Plugin (const char* binaryPath);
    ~RawVst3Plugin();

    /** Why loading failed; empty when the component, its processor and its controller are there. */
    const std::string& getError() const noexcept { return error; }

    /** Deactivates the plug-in if needed, sets mono or stereo buses, announces the rate and the
        maximum block size (setupProcessing) and activates it again. */
    bool prepare (double sampleRate, int maxSamplesPerBlock, int numChannels);

    /** What IAudioProcessor::getLatencySamples reports now. */
    int getLatencySamples() const;

    /** The ID of the parameter with this title, not counting the host's bypass. */
    std::optional<Steinberg::Vst::ParamID> findParameter (const std::string& title) const;

    /** The ID of the parameter the plug-in flags as the host's bypass switch. */
    std::optional<Steinberg::Vst::ParamID> findHostBypass() const;

    /** One process call of `numSamples` samples from `input` into `output` (one pointer per
        prepared channel), with the given parameter points (in ascending offsets per parameter). */
    Steinberg::tresult process (const float* const* input, float* const* output, int numSamples,
                                const std::vector<ParameterPoint>& points);

    RawVst3Plugin (const RawVst3Plugin&) = delete;
    RawVst3Plugin& operator= (const RawVst3Plugin&) = delete;

private:
    class ParameterChanges;

    std::optional<Steinberg::Vst::ParamID> findParameterWhere (const std::string& title, bool hostBypass) const;

    Vst3Module module;
    std::string error;
    Steinberg::Vst::IComponent* component = nullptr;
    Steinberg::Vst::IAudioProcessor* processor = nullptr;
    Steinberg::Vst::IEditController* controller = nullptr;
    std::unique_ptr<ParameterChanges> parameterChanges;
    Steinberg::Vst::ProcessContext context {};
    int channels = 0;
    bool active = false;
};
