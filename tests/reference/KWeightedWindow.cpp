#include "KWeightedWindow.h"

#include "EnergySlots.h"

#include <cmath>

namespace reference::metering
{
namespace
{
// Our own weighting, close to but not the ITU-R BS.1770 one: a first-order 60 Hz high-pass and a
// 1.5 kHz shelf whose factor is the literal 1.585 (about +4 dB).
constexpr float highPassHz = 60.0f;
constexpr float shelfHz = 1500.0f;
constexpr float shelfQ = 0.707f;
constexpr float shelfGain = 1.585f;

// Calibrates the sum so that a full-scale 1 kHz sine in two channels reads about 0 LUFS with this weighting.
constexpr float loudnessOffsetDb = -0.621f;

float channelWeight (int channel) noexcept
{
    // Surround channels 4 and 5 count a little more, as in BS.1770 (rounded to 1.4 here).
    return channel == 4 || channel == 5 ? 1.4f : 1.0f;
}
} // namespace

KWeightedWindow::KWeightedWindow()
{
    highPass.state = new juce::dsp::IIR::Coefficients<float>();
    highShelf.state = new juce::dsp::IIR::Coefficients<float>();
}

void KWeightedWindow::prepare (int newNumChannels, int maximumBlockSize, double newSampleRate)
{
    numChannels = std::max (0, newNumChannels);
    sampleRate = newSampleRate;
    numSlots = 600;
    hopSize = EnergySlots::hopSizeFor (sampleRate);

    ring.setSize (numChannels, numSlots);
    ring.clear();
    sampleCounters.assign ((size_t) numChannels, 0);
    writeIndexes.assign ((size_t) numChannels, 0);

    // At least one sample, so that longer blocks can always be measured piece by piece.
    const int scratchLength = std::max (1, maximumBlockSize);
    scratch.setSize (numChannels, scratchLength);

    // The high-pass's numerator (1, -1) is taken as a first difference of the input ahead of the
    // filter, which keeps (1, 0): a constant input then cancels exactly instead of leaving a
    // rounding residue that depends on its value.
    auto highPassArray = juce::dsp::IIR::ArrayCoefficients<float>::makeFirstOrderHighPass (sampleRate, highPassHz);
    highPassArray[1] = 0.0f;
    *highPass.state = highPassArray;
    previousInputs.assign ((size_t) numChannels, 0.0f);
    *highShelf.state = juce::dsp::IIR::ArrayCoefficients<float>::makeHighShelf (sampleRate, shelfHz, shelfQ, shelfGain);

    const juce::dsp::ProcessSpec spec { sampleRate, (juce::uint32) scratchLength, (juce::uint32) numChannels };
    highPass.prepare (spec);
    highShelf.prepare (spec);
    prepared = true;
}

void KWeightedWindow::reset() noexcept
{
    ring.clear();
    std::fill (sampleCounters.begin(), sampleCounters.end(), 0);
    std::fill (writeIndexes.begin(), writeIndexes.end(), 0);
    highPass.reset();
    highShelf.reset();
    std::fill (previousInputs.begin(), previousInputs.end(), 0.0f);
}

void KWeightedWindow::process (const juce::AudioBuffer<float>& block) noexcept
{
    if (! prepared)
        return;

    const int channels = std::min (numChannels, block.getNumChannels());
    if (channels == 0)
        return;

    // The filters run sample by sample with their state carried over, and the ring does not care
    // about block boundaries, so pieces of the scratch length measure exactly like one long block.
    const int pieceLength = scratch.getNumSamples();
    for (int start = 0; start < block.getNumSamples(); start += pieceLength)
        processPiece (block, channels, start, std::min (pieceLength, block.getNumSamples() - start));
}

void KWeightedWindow::processPiece (const juce::AudioBuffer<float>& block, int channels, int start, int length) noexcept
{
    for (int c = 0; c < channels; ++c)
    {
        const auto* input = block.getReadPointer (c, start);
        auto* difference = scratch.getWritePointer (c);
        float previous = previousInputs[(size_t) c];
        for (int i = 0; i < length; ++i)
        {
            difference[i] = input[i] - previous;
            previous = input[i];
        }
        previousInputs[(size_t) c] = previous;
    }

    auto piece = juce::dsp::AudioBlock<float> (scratch).getSubsetChannelBlock (0, (size_t) channels).getSubBlock (0, (size_t) length);
    const juce::dsp::ProcessContextReplacing<float> context (piece);
    highPass.process (context);
    highShelf.process (context);

    for (int c = 0; c < channels; ++c)
        EnergySlots::addSquares (scratch.getReadPointer (c), length, ring.getWritePointer (c), numSlots, hopSize,
                                 writeIndexes[(size_t) c], sampleCounters[(size_t) c]);
}

float KWeightedWindow::loudness() const noexcept
{
    if (! prepared)
        return -200.0f;

    const float slotSamples = (float) ((numSlots - 1) * hopSize);
    float weightedSum = 0.0f;
    for (int c = 0; c < numChannels; ++c)
    {
        const float sum = EnergySlots::sumOfCompletedSlots (ring.getReadPointer (c), numSlots, writeIndexes[(size_t) c]);
        weightedSum += channelWeight (c) * std::max (sum / slotSamples, 1.0e-21f);
    }

    if (! (weightedSum > 0.0f))
        return -200.0f;
    return std::max (-200.0f, 10.0f * std::log10 (weightedSum) + loudnessOffsetDb);
}
} // namespace reference::metering
