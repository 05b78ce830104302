#include "Saturator.h"

#include "SaturatorKernels.h"
#include "common/BlockKernels.h"
#include "common/DspHelpers.h"

namespace dsp
{
void Saturator::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate = spec.sampleRate;
    numChannels = (int) spec.numChannels;
    blockSize = std::max (1, (int) spec.maximumBlockSize);

    channelStates.assign ((size_t) numChannels, {});
    pairStates.assign ((size_t) (numChannels + 1) / 2, {});
    holdReleases.assign ((size_t) numChannels, 1);
    channelPointers.assign ((size_t) numChannels, nullptr);

    // A block is shaped in pieces, so that the oversampled lines and the scratch stay small
    // whatever the host's block (up to four times the rate).
    pieceSize = std::min (blockSize, maximumPieceSamples);
    scratch.startLayout();
    levels = scratch.reserveChannels (std::max (1, numChannels), 4 * pieceSize);
    drives = scratch.reserveChannels (std::max (1, numChannels), 4 * pieceSize);
    levelPairs = scratch.reserve<float> ((size_t) (8 * pieceSize));
    drivePairs = scratch.reserve<float> ((size_t) (8 * pieceSize));
    discardedLane = scratch.reserve<float> ((size_t) (4 * pieceSize));
    scratch.finishLayout();

    oversampler.prepare ({ sampleRate, (juce::uint32) pieceSize, (juce::uint32) oversamplerChannels });
}

void Saturator::initialiseState() noexcept
{
    std::fill (channelStates.begin(), channelStates.end(), ChannelState {});
}

void Saturator::setSettings (const Settings& newSettings)
{
    settings = newSettings;
    if (! oversamplingSetUp || settings.oversamplingFactor != oversampler.getFactor())
    {
        oversampler.setFactor (settings.oversamplingFactor);
        oversamplingSetUp = true;
    }

    const double oversampledRate = oversampler.getFactor() * sampleRate;
    attackCoefficient = onePoleCoefficient (settings.attackSeconds, oversampledRate);
    smoothingCoefficient = onePoleCoefficient (settings.smoothingSeconds, oversampledRate);
    holdReleaseDb = (float) (settings.holdReleaseDbPerSecond / oversampledRate);
}

void Saturator::reset() noexcept
{
    initialiseState();
    oversampler.reset();
}

void Saturator::allowHoldRelease (int channel, bool allowed) noexcept
{
    if (juce::isPositiveAndBelow (channel, numChannels))
        holdReleases[(size_t) channel] = allowed ? 1 : 0;
}

void Saturator::process (const juce::dsp::AudioBlock<float>& block) noexcept
{
    // Every part carries its state from sample to sample (the half-band filters' lines, the
    // follower), so shaping in pieces gives exactly what shaping the block at once would.
    // The follower's state is kept in single precision from block to block, not from piece to piece.
    const int channels = std::min (numChannels, (int) block.getNumChannels());
    const int n = std::min (blockSize, (int) block.getNumSamples());
    const int followed = oversampler.getFactor() >= 2 ? std::min (channels, oversamplerChannels) : channels;
    for (int first = 0; first < followed; first += 2)
    {
        const auto& a = channelStates[(size_t) first];
        const auto& b = channelStates[(size_t) std::min (first + 1, followed - 1)];
        pairStates[(size_t) first / 2] = { { a.envelopeDb, b.envelopeDb }, { a.holdDb, b.holdDb }, { a.smoothDb, b.smoothDb } };
    }

    forEachPiece (n, pieceSize, [&] (int start, int length) {
        processPiece (block.getSubsetChannelBlock (0, (size_t) channels).getSubBlock ((size_t) start, (size_t) length));
    });

    for (int first = 0; first < followed; first += 2)
    {
        const auto& state = pairStates[(size_t) first / 2];
        for (int lane = 0; lane < (first + 1 < followed ? 2 : 1); ++lane)
        {
            auto& kept = channelStates[(size_t) (first + lane)];
            kept.envelopeDb = (float) state.envelopeDb[lane];
            kept.holdDb = (float) state.holdDb[lane];
            kept.smoothDb = (float) state.smoothDb[lane];
        }
    }
}

void Saturator::processPiece (const juce::dsp::AudioBlock<float>& piece) noexcept
{
    const int channels = (int) piece.getNumChannels();
    const int n = (int) piece.getNumSamples();
    if (oversampler.getFactor() >= 2)
    {
        const int shaped = std::min (channels, oversamplerChannels);
        float* upsampled[oversamplerChannels] = {};
        for (int c = 0; c < shaped; ++c)
            upsampled[c] = oversampler.processUp (c, piece.getChannelPointer ((size_t) c), n);
        shape (upsampled, shaped, oversampler.getFactor() * n);
        for (int c = 0; c < shaped; ++c)
            oversampler.processDown (c, piece.getChannelPointer ((size_t) c), n);
    }
    else
    {
        for (int c = 0; c < channels; ++c)
            channelPointers[(size_t) c] = piece.getChannelPointer ((size_t) c);
        shape (channelPointers.data(), channels, n);
    }
}

void Saturator::shape (float* const* channels, int count, int n) noexcept
{
    // Levels for the whole block, the held-level recurrence sample by sample (two channels at a
    // time), then drive and curve for the whole block again.
    for (int c = 0; c < count; ++c)
        simd::levelsDb (channels[c], levels.getWritePointer (c), (size_t) n);

    for (int c = 0; c < count; c += 2)
    {
        const int second = std::min (c + 1, count - 1);
        const bool steady = followLevelPair (c, second, n);
        for (int k = c; k <= second; ++k)
        {
            // A held level that did not move leaves one drive for the whole block.
            if (steady && n > 0)
                simd::saturateWithDrive (channels[k], (size_t) n, drives.getReadPointer (k)[0]);
            else
                simd::saturate (channels[k], drives.getReadPointer (k), (size_t) n);
        }
    }
}

bool Saturator::followLevelPair (int first, int second, int n) noexcept
{
    // Double precision: the hold releases by about two millionths of a dB per oversampled sample.
    // A lone channel runs in both lanes; the second lane's results are dropped.
    const bool pair = first != second;
    simd::SaturatorSettings follower {};
    follower.attackCoefficient = attackCoefficient;
    follower.holdReleaseDb = holdReleaseDb;
    follower.smoothingCoefficient = smoothingCoefficient;
    follower.holdFloorDb = settings.holdFloorDb;
    follower.driveCeilingDb = settings.driveCeilingDb;
    follower.holdReleases[0] = holdReleases[(size_t) first] != 0;
    follower.holdReleases[1] = holdReleases[(size_t) second] != 0;
    follower.maximumLevelDb[0] = simd::maximum (levels.getReadPointer (first), (size_t) n);
    follower.maximumLevelDb[1] = simd::maximum (levels.getReadPointer (second), (size_t) n);

    simd::interleave (levels.getReadPointer (first), levels.getReadPointer (second), (size_t) n, levelPairs.data());
    const bool steady = simd::followSaturatorLevel (levelPairs.data(), (size_t) n, follower, pairStates[(size_t) first / 2],
                                                    drivePairs.data());
    simd::deinterleave (drivePairs.data(), (size_t) n, drives.getWritePointer (first),
                        pair ? drives.getWritePointer (second) : discardedLane.data());
    return steady;
}

Saturator::ChannelState Saturator::getChannelState (int channel) const noexcept
{
    return juce::isPositiveAndBelow (channel, numChannels) ? channelStates[(size_t) channel] : ChannelState {};
}
} // namespace dsp
