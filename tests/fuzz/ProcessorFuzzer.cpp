// libFuzzer target: the input is a script of host actions against one processor: prepare with a
// rate, block size and layout, process blocks of any length and content, change parameters,
// toggle the host's bypass. Blocks may hold noise, square waves beyond full scale, denormals,
// NaN and infinity. Whatever the script, the processor must not crash, and its output must stay
// finite.
//
// Longer runs: build with scripts/run-tests.sh (or configure build-asan as it does), then
//   build-asan/tests/fuzz/OrvaneFuzzer -max_total_time=1800 <corpus-folder>

#include "shell/OrvaneAudioProcessor.h"

#include <cstdint>
#include <cstdlib>

namespace
{
class Script
{
public:
    Script (const std::uint8_t* bytes, std::size_t size) : data (bytes), remaining (size) {}

    bool empty() const noexcept { return remaining == 0; }

    std::uint8_t byte() noexcept
    {
        if (remaining == 0)
            return 0;
        --remaining;
        return *data++;
    }

    int word() noexcept { return (int) byte() | ((int) byte() << 8); }

private:
    const std::uint8_t* data;
    std::size_t remaining;
};

constexpr double sampleRates[] = { 8000.0, 22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0, 384000.0 };

void fillBlock (juce::AudioBuffer<float>& buffer, std::uint8_t kind, std::uint8_t level, juce::Random& random)
{
    const float amplitude = (float) level / 32.0f; // up to about +18 dBFS
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            float x = 0.0f;
            switch (kind % 7)
            {
                case 5: x = (i % 11 == 0) ? std::numeric_limits<float>::quiet_NaN() : amplitude; break;
                case 6: x = (i % 2 == 0 ? 1.0f : -1.0f) * std::numeric_limits<float>::infinity(); break;
                case 0: x = amplitude * (random.nextFloat() * 2.0f - 1.0f); break;
                case 1: x = ((i / 37) % 2 == 0) ? amplitude : -amplitude; break; // square wave
                case 2: x = 1.0e-39f * (float) (i % 3); break;                    // denormals
                case 3: x = amplitude; break;                                      // DC
                default: x = 0.0f; break;
            }
            buffer.setSample (c, i, x);
        }
}

bool isFinite (const juce::AudioBuffer<float>& buffer)
{
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            if (! std::isfinite (buffer.getSample (c, i)))
                return false;
    return true;
}
} // namespace

// JUCE stays initialised until the process ends: shutting it down from a static destructor
// would race JUCE's own static teardown.
extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    juce::initialiseJuce_GUI();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* bytes, std::size_t size)
{
    Script script (bytes, size);
    OrvaneAudioProcessor processor;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
    juce::Random random (12345);
    bool prepared = false;
    int channels = 2;
    long samplesLeft = 400000; // keeps each input quick

    for (int action = 0; action < 64 && ! script.empty() && samplesLeft > 0; ++action)
    {
        switch (script.byte() % 6)
        {
            case 0:
            {
                const auto rate = sampleRates[script.byte() % std::size (sampleRates)];
                const int blockSize = 1 + script.word() % 4096;
                channels = (script.byte() & 1) != 0 ? 1 : 2;
                const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
                juce::AudioProcessor::BusesLayout layout;
                layout.inputBuses.add (set);
                layout.outputBuses.add (set);
                processor.setBusesLayout (layout);
                processor.setRateAndBufferSizeDetails (rate, blockSize);
                processor.prepareToPlay (rate, blockSize);
                prepared = true;
                break;
            }
            case 1:
            case 5:
            {
                if (! prepared)
                    break;
                const int length = script.word() % 9000;
                const auto kind = script.byte();
                const auto level = script.byte();
                buffer.setSize (channels, length, false, false, true);
                fillBlock (buffer, kind, level, random);
                if (kind >= 128)
                    processor.processBlockBypassed (buffer, midi);
                else
                    processor.processBlock (buffer, midi);
                samplesLeft -= length;
                if (! isFinite (buffer))
                    std::abort();
                break;
            }
            case 2:
                processor.getParameters().getParameter ("level")->setValueNotifyingHost ((float) script.byte() / 255.0f);
                break;
            case 3:
                processor.getParameters().getParameter ("time")->setValueNotifyingHost ((float) script.byte() / 255.0f);
                break;
            case 4:
                processor.getParameters().getParameter ("bypass")->setValueNotifyingHost ((script.byte() & 1) != 0 ? 1.0f : 0.0f);
                break;
            default:
                break;
        }
    }
    return 0;
}
