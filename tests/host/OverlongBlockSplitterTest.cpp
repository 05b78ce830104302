// The piece of the patched JUCE VST3 wrapper (scripts/juce-patches/) that cuts blocks longer than
// the host announced into pieces of the announced length, driven with a fake host's process data.
// Each piece is looked at as the wrapper's own processing reads it: audio pointers, parameter
// points, events and the process context. Orvane has no event bus and reads no play head, so only
// these tests reach those parts; tests/formats/ runs the whole path through the built bundle.

#include <gtest/gtest.h>

// Fake VST3 host objects hand juce::OverlongBlockSplitter a block of 1100 samples with a
// 512-sample limit, and a callback standing in for the wrapper's processing records each piece it
// is given. HostAudio owns the stereo buffers and builds the process data; HostChanges, HostQueue
// and HostEvents serve parameter points and events from vectors, and HostEvents also collects what
// the pieces send out. Each test calls prepare before process, then compares the recorded pieces,
// and the host's own buffers and lists, with offsets worked out by hand for pieces starting at 0,
// 512 and 1024. The define has to come before the JUCE includes so that juce_VST3Headers.h is read
// in its headers-only form.
#define JUCE_VST3HEADERS_INCLUDE_HEADERS_ONLY 1
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_audio_processors/format_types/juce_VST3Headers.h>
#include <juce_audio_processors/utilities/juce_FlagCache.h>
#include <juce_audio_processors/format_types/juce_VST3Common.h>

#include <array>
#include <vector>

namespace
{
using namespace Steinberg;

// Base for every fake host object: queryInterface offers no further interface and clears the out
// pointer, and addRef and release always answer 1, so nothing is counted or freed; each object
// lives on the test's stack and must outlive the process call that uses it.
template <typename Interface>
struct HostObject : public Interface
{
    tresult PLUGIN_API queryInterface (const TUID, void** object) override
    {
        *object = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }
};

// One parameter point as the host queues it, with its offset inside the host's whole block, which
// may lie before the block or past its end.
struct Point
{
    int32 sampleOffset;
    double value;
};

// A read-only queue: points come back in the order given, reads outside 0 to count - 1 give
// kResultFalse, and addPoint always refuses.
struct HostQueue final : HostObject<Vst::IParamValueQueue>
{
    HostQueue (Vst::ParamID idIn, std::vector<Point> pointsIn) : id (idIn), points (std::move (pointsIn)) {}

    Vst::ParamID PLUGIN_API getParameterId() override { return id; }
    int32 PLUGIN_API getPointCount() override { return (int32) points.size(); }
    tresult PLUGIN_API getPoint (int32 index, int32& offset, Vst::ParamValue& value) override
    {
        if (index < 0 || index >= (int32) points.size())
            return kResultFalse;
        offset = points[(size_t) index].sampleOffset;
        value = points[(size_t) index].value;
        return kResultTrue;
    }
    tresult PLUGIN_API addPoint (int32, Vst::ParamValue, int32&) override { return kResultFalse; }

    Vst::ParamID id;
    std::vector<Point> points;
};

// Serves one queue per entry; an index out of range gives null, and addParameterData answers null,
// so nothing can grow the list while a piece is processed.
struct HostChanges final : HostObject<Vst::IParameterChanges>
{
    int32 PLUGIN_API getParameterCount() override { return (int32) queues.size(); }
    Vst::IParamValueQueue* PLUGIN_API getParameterData (int32 index) override
    {
        return index >= 0 && index < (int32) queues.size() ? &queues[(size_t) index] : nullptr;
    }
    Vst::IParamValueQueue* PLUGIN_API addParameterData (const Vst::ParamID&, int32&) override { return nullptr; }

    std::vector<HostQueue> queues;
};

// Serves events by index and appends on addEvent, so one type works both as the host's input list
// and as the list that collects what each piece sends out.
struct HostEvents final : HostObject<Vst::IEventList>
{
    int32 PLUGIN_API getEventCount() override { return (int32) events.size(); }
    tresult PLUGIN_API getEvent (int32 index, Vst::Event& event) override
    {
        if (index < 0 || index >= (int32) events.size())
            return kResultFalse;
        event = events[(size_t) index];
        return kResultTrue;
    }
    tresult PLUGIN_API addEvent (Vst::Event& event) override
    {
        events.push_back (event);
        return kResultTrue;
    }

    std::vector<Vst::Event> events;
};

// Every other field of the event stays zeroed; the tests read back only type, offset and pitch.
Vst::Event noteOnAt (int32 sampleOffset, int16 pitch)
{
    Vst::Event event {};
    event.type = Vst::Event::kNoteOnEvent;
    event.sampleOffset = sampleOffset;
    event.noteOn.pitch = pitch;
    return event;
}

/** A host's block of stereo audio in one input and one output bus, 32 or 64 bit. */
template <typename Sample>
struct HostAudio
{
    // Input channel c holds c + 1 throughout and every output sample starts at -1, so the
    // plug-in's writes and the splitter's silencing (zeros) stand out from untouched samples. The
    // buses point into this object's own arrays, so it has to stay where it is while its process
    // data is in use.
    explicit HostAudio (int numSamples)
    {
        for (int c = 0; c < 2; ++c)
        {
            input[(size_t) c].assign ((size_t) numSamples, (Sample) (c + 1));
            output[(size_t) c].assign ((size_t) numSamples, (Sample) -1);
            inputPointers[(size_t) c] = input[(size_t) c].data();
            outputPointers[(size_t) c] = output[(size_t) c].data();
        }
        inputBus.numChannels = 2;
        outputBus.numChannels = 2;
        // Only the pointer field matching the sample size is set; the other stays null from the
        // value-initialised bus.
        if constexpr (std::is_same_v<Sample, double>)
        {
            inputBus.channelBuffers64 = inputPointers.data();
            outputBus.channelBuffers64 = outputPointers.data();
        }
        else
        {
            inputBus.channelBuffers32 = inputPointers.data();
            outputBus.channelBuffers32 = outputPointers.data();
        }
    }

    // Only the audio fields are filled in here; tests attach parameter changes, events or a
    // process context themselves.
    Vst::ProcessData data (int numSamples)
    {
        Vst::ProcessData result;
        result.symbolicSampleSize = std::is_same_v<Sample, double> ? Vst::kSample64 : Vst::kSample32;
        result.numSamples = numSamples;
        result.numInputs = 1;
        result.numOutputs = 1;
        result.inputs = &inputBus;
        result.outputs = &outputBus;
        return result;
    }

    std::array<std::vector<Sample>, 2> input, output;
    std::array<Sample*, 2> inputPointers {}, outputPointers {};
    Vst::AudioBusBuffers inputBus {}, outputBus {};
};

// Overloading on a sample value picks the 32- or 64-bit channel array, so templated code passes
// Sample {} to get the array of its own type.
Vst::Sample32** channelsOf (Vst::AudioBusBuffers& bus, Vst::Sample32) { return bus.channelBuffers32; }
Vst::Sample64** channelsOf (Vst::AudioBusBuffers& bus, Vst::Sample64) { return bus.channelBuffers64; }

template <typename Sample>
void expectPiecesCoverTheBlockWithTheirOwnAudio()
{
    // 1100 samples under a 512-sample limit give pieces of 512, 512 and 1100 - 1024 = 76.
    constexpr int numSamples = 1100;
    HostAudio<Sample> audio (numSamples);
    auto data = audio.data (numSamples);
    juce::OverlongBlockSplitter splitter;
    splitter.prepare (1, 1);

    std::vector<int> starts, lengths;
    int start = 0;
    // Each piece's channel pointers must point into the host's buffers at the piece's start, not
    // into copies.
    const auto result = splitter.process (data, 512, [&] (Vst::ProcessData& piece) {
        starts.push_back (start);
        lengths.push_back (piece.numSamples);
        EXPECT_EQ (piece.numInputs, 1);
        EXPECT_EQ (piece.numOutputs, 1);
        for (int c = 0; c < 2; ++c)
        {
            auto* in = channelsOf (piece.inputs[0], Sample {})[c];
            auto* out = channelsOf (piece.outputs[0], Sample {})[c];
            EXPECT_EQ (in, audio.input[(size_t) c].data() + start);
            EXPECT_EQ (out, audio.output[(size_t) c].data() + start);
            // The "plug-in" writes its input plus the piece's start to the output.
            for (int n = 0; n < piece.numSamples; ++n)
                out[n] = in[n] + (Sample) start;
        }
        // start tracks where the next piece ought to begin, so the pointer checks fail if pieces
        // skip or overlap samples.
        start += piece.numSamples;
        return kResultTrue;
    });

    EXPECT_EQ (result, kResultTrue);
    EXPECT_EQ (lengths, (std::vector<int> { 512, 512, 76 }));
    EXPECT_EQ (starts, (std::vector<int> { 0, 512, 1024 }));
    // Each output sample must be its input (c + 1) plus its piece's start, (n / 512) * 512:
    // channel 1, sample 1030 lies in the piece at 1024 and must read 2 + 1024 = 1026.
    for (int c = 0; c < 2; ++c)
        for (int n = 0; n < numSamples; ++n)
            ASSERT_EQ (audio.output[(size_t) c][(size_t) n], (Sample) (c + 1 + (n / 512) * 512)) << "channel " << c << ", sample " << n;
    // The host's own process data is left as it was.
    EXPECT_EQ (data.numSamples, numSamples);
    // The host's bus still points at the start of its buffer, so the splitter moved pointers only
    // in its own copies.
    EXPECT_EQ (channelsOf (*data.inputs, Sample {})[0], audio.input[0].data());
}
} // namespace

// Runs the same check for both sample sizes; the traces tell which one failed.
TEST (OverlongBlockSplitter, PiecesCoverTheBlockInOrderWithTheirOwnAudio)
{
    {
        SCOPED_TRACE ("32-bit");
        expectPiecesCoverTheBlockWithTheirOwnAudio<float>();
    }
    {
        SCOPED_TRACE ("64-bit");
        expectPiecesCoverTheBlockWithTheirOwnAudio<double>();
    }
}

TEST (OverlongBlockSplitter, ParameterPointsAndEventsGoToThePieceTheyFallIntoAtItsOffsets)
{
    // Points and events before the block belong to the first piece, those after it to the last.
    HostChanges changes;
    // Queue 7 has points before the block (-5), on both sides of the first piece edge (511, 512),
    // at the block's last sample (1099) and past its end (1200).
    changes.queues.push_back ({ 7, { { -5, 0.1 }, { 0, 0.2 }, { 511, 0.3 }, { 512, 0.4 }, { 1023, 0.5 }, { 1099, 0.6 }, { 1200, 0.7 } } });
    // Queue 9 has a single point inside the second piece, so the other two pieces must still list
    // it, empty.
    changes.queues.push_back ({ 9, { { 600, 0.9 } } });
    HostEvents events;
    // Each pitch is its offset's low seven bits, so an event can be traced back to the offset it
    // came from: -1 gives 127.
    for (int32 offset : { -1, 3, 515, 1030, 1500 })
        events.events.push_back (noteOnAt (offset, (int16) (offset & 0x7f)));
    HostEvents outputEvents;
    HostChanges outputChanges;

    HostAudio<float> audio (1100);
    auto data = audio.data (1100);
    data.inputParameterChanges = &changes;
    data.inputEvents = &events;
    data.outputEvents = &outputEvents;
    data.outputParameterChanges = &outputChanges;

    struct Seen
    {
        std::vector<std::vector<std::pair<int32, double>>> points; // per queue
        std::vector<std::pair<int32, int16>> events;
        // Whether the piece was handed any output parameter changes at all.
        bool outputChanges;
    };
    std::vector<Seen> seen;

    juce::OverlongBlockSplitter splitter;
    splitter.prepare (1, 1);
    splitter.process (data, 512, [&] (Vst::ProcessData& piece) {
        Seen s { {}, {}, piece.outputParameterChanges != nullptr };
        // Every piece lists both queues, even one with no points in it, so queue indices are the
        // same in each piece.
        EXPECT_EQ (piece.inputParameterChanges->getParameterCount(), 2);
        for (int32 q = 0; q < piece.inputParameterChanges->getParameterCount(); ++q)
        {
            auto* queue = piece.inputParameterChanges->getParameterData (q);
            EXPECT_EQ (queue->getParameterId(), q == 0 ? 7u : 9u);
            std::vector<std::pair<int32, double>> points;
            for (int32 i = 0; i < queue->getPointCount(); ++i)
            {
                // Sentinels that a successful getPoint has to overwrite.
                int32 offset = -100;
                double value = -1.0;
                EXPECT_EQ (queue->getPoint (i, offset, value), kResultTrue);
                points.emplace_back (offset, value);
            }
            int32 offset = 0;
            double value = 0.0;
            // Reads just past either end must fail, as they do on the host's own queue.
            EXPECT_EQ (queue->getPoint (queue->getPointCount(), offset, value), kResultFalse);
            EXPECT_EQ (queue->getPoint (-1, offset, value), kResultFalse);
            int32 index = 0;
            // The piece's queues take no new points.
            EXPECT_NE (queue->addPoint (0, 0.5, index), kResultTrue);
            s.points.push_back (points);
        }
        int32 newQueue = 0;
        EXPECT_EQ (piece.inputParameterChanges->addParameterData (7, newQueue), nullptr) << "the host's changes are read-only";
        for (int32 i = 0; i < piece.inputEvents->getEventCount(); ++i)
        {
            Vst::Event event {};
            EXPECT_EQ (piece.inputEvents->getEvent (i, event), kResultTrue);
            s.events.emplace_back (event.sampleOffset, event.noteOn.pitch);
        }
        // The "plug-in" sends an event at sample 10 of each piece.
        auto out = noteOnAt (10, 60);
        // Offset 10 is relative to the piece; the splitter has to shift it back onto the host's
        // block.
        piece.outputEvents->addEvent (out);
        seen.push_back (s);
        return kResultTrue;
    });

    using P = std::vector<std::pair<int32, double>>;
    using E = std::vector<std::pair<int32, int16>>;
    ASSERT_EQ (seen.size(), 3u);
    // -5 is clamped to offset 0 and the order is kept, so the first piece sees 0, 0 and 511.
    EXPECT_EQ (seen[0].points[0], (P { { 0, 0.1 }, { 0, 0.2 }, { 511, 0.3 } }));
    // 512 and 1023 lie in the piece starting at 512, at 0 and 511.
    EXPECT_EQ (seen[1].points[0], (P { { 0, 0.4 }, { 511, 0.5 } }));
    // 1099 - 1024 = 75, and 1200, past the block, is clamped to 75, the last sample of the
    // 76-sample piece.
    EXPECT_EQ (seen[2].points[0], (P { { 75, 0.6 }, { 75, 0.7 } }));
    EXPECT_EQ (seen[0].points[1], P {});
    // 600 - 512 = 88.
    EXPECT_EQ (seen[1].points[1], (P { { 88, 0.9 } }));
    EXPECT_EQ (seen[2].points[1], P {});
    // Event -1 is moved to offset 0 and keeps its pitch, 127.
    EXPECT_EQ (seen[0].events, (E { { 0, (int16) (-1 & 0x7f) }, { 3, 3 } }));
    EXPECT_EQ (seen[1].events, (E { { 3, 515 & 0x7f } }));
    // 1030 - 1024 = 6; 1500, past the block, is clamped to 75.
    EXPECT_EQ (seen[2].events, (E { { 6, 1030 & 0x7f }, { 75, 1500 & 0x7f } }));

    // What the plug-in sends reaches the host at the block's offsets; the host's parameter
    // outputs are handed over with the last piece only, where the wrapper reports what changed.
    ASSERT_EQ (outputEvents.events.size(), 3u);
    EXPECT_EQ (outputEvents.events[0].sampleOffset, 10);
    // The piece-relative 10 becomes 512 + 10 and 1024 + 10 in the host's list.
    EXPECT_EQ (outputEvents.events[1].sampleOffset, 522);
    EXPECT_EQ (outputEvents.events[2].sampleOffset, 1034);
    EXPECT_FALSE (seen[0].outputChanges);
    EXPECT_FALSE (seen[1].outputChanges);
    EXPECT_TRUE (seen[2].outputChanges);
}

TEST (OverlongBlockSplitter, TheProcessContextIsAdvancedToEachPiece)
{
    // 120 beats per minute at 48 kHz: 512 samples are 0.02133 quarter notes. A 4/4 bar starts at 0;
    // the block starts at 3.99, so the second piece is in the bar that starts at 4.
    Vst::ProcessContext context {};
    // These flags mark tempo, musical and bar position, time signature, system time and continuous
    // time as valid, so the checks below expect each of them to follow the pieces.
    context.state = Vst::ProcessContext::kPlaying | Vst::ProcessContext::kTempoValid | Vst::ProcessContext::kProjectTimeMusicValid
                    | Vst::ProcessContext::kBarPositionValid | Vst::ProcessContext::kTimeSigValid | Vst::ProcessContext::kSystemTimeValid
                    | Vst::ProcessContext::kContTimeValid;
    context.sampleRate = 48000.0;
    context.tempo = 120.0;
    context.timeSigNumerator = 4;
    context.timeSigDenominator = 4;
    context.projectTimeSamples = 100000;
    context.continousTimeSamples = 200000;
    context.projectTimeMusic = 3.99;
    context.barPositionMusic = 0.0;
    // systemTime is in nanoseconds, so each 512-sample step adds 512 / 48000 s, about 10,666,667.
    context.systemTime = 1000000000;

    HostAudio<float> audio (1100);
    auto data = audio.data (1100);
    data.processContext = &context;

    std::vector<Vst::ProcessContext> seen;
    juce::OverlongBlockSplitter splitter;
    splitter.prepare (1, 1);
    splitter.process (data, 512, [&] (Vst::ProcessData& piece) {
        seen.push_back (*piece.processContext);
        return kResultTrue;
    });

    ASSERT_EQ (seen.size(), 3u);
    for (int i = 0; i < 3; ++i)
    {
        SCOPED_TRACE (i);
        const int start = 512 * i;
        EXPECT_EQ (seen[(size_t) i].projectTimeSamples, 100000 + start);
        EXPECT_EQ (seen[(size_t) i].continousTimeSamples, 200000 + start);
        // At 120 beats per minute a second is two quarter notes: piece 1 starts at 3.99 + 512 /
        // 48000 * 2 = 4.01133.
        EXPECT_NEAR (seen[(size_t) i].projectTimeMusic, 3.99 + start / 48000.0 * 2.0, 1.0e-12);
        // The tolerance is one nanosecond because the step, 10,666,666.7 ns, is not a whole
        // number.
        EXPECT_NEAR ((double) seen[(size_t) i].systemTime, 1.0e9 + start / 48000.0 * 1.0e9, 1.0);
        // Pieces 1 and 2, at 4.011 and 4.032, are past 4, so their bar starts at 4; piece 0, at
        // 3.99, stays in the bar at 0.
        EXPECT_EQ (seen[(size_t) i].barPositionMusic, i == 0 ? 0.0 : 4.0);
        EXPECT_EQ (seen[(size_t) i].tempo, 120.0);
    }
    EXPECT_EQ (context.projectTimeSamples, 100000); // the host's context is left alone

    // With no context from the host, the pieces get none either.
    data.processContext = nullptr;
    splitter.process (data, 512, [&] (Vst::ProcessData& piece) {
        EXPECT_EQ (piece.processContext, nullptr);
        return kResultTrue;
    });
}

TEST (OverlongBlockSplitter, ALayoutNoPieceCanCarryIsSilencedAndAFailingPieceStopsTheBlock)
{
    juce::OverlongBlockSplitter splitter;
    splitter.prepare (1, 1);

    // Two output buses for a plug-in with one: the wrapper cannot use the layout at any length.
    {
        HostAudio<float> audio (1100);
        HostAudio<float> second (1100);
        // The copied buses still point into the channels of audio and second.
        std::array<Vst::AudioBusBuffers, 2> outputs { audio.outputBus, second.outputBus };
        auto data = audio.data (1100);
        data.numOutputs = 2;
        data.outputs = outputs.data();
        int pieces = 0;
        // No piece is handed on, yet the block reports success.
        EXPECT_EQ (splitter.process (data, 512, [&] (Vst::ProcessData&) { ++pieces; return kResultTrue; }), kResultTrue);
        EXPECT_EQ (pieces, 0);
        // All four channels of both buses are zeroed over the whole block, replacing the -1 fill.
        for (const auto* host : { &audio, &second })
            for (const auto& channel : host->output)
                EXPECT_EQ (std::count (channel.begin(), channel.end(), 0.0f), 1100);
    }

    // A piece the wrapper refuses (say, the wrong sample size) ends the block with its result.
    {
        HostAudio<float> audio (1100);
        auto data = audio.data (1100);
        int pieces = 0;
        // The first piece's failure is returned at once, and the two pieces after it are never
        // processed.
        EXPECT_EQ (splitter.process (data, 512, [&] (Vst::ProcessData&) { ++pieces; return kResultFalse; }), kResultFalse);
        EXPECT_EQ (pieces, 1);
    }
}
