/*
 * Checks dsp::HalfBandOversampler against juce::dsp::Oversampling built with equiripple half-band
 * FIR stages. For factors 2 and 4 and several block sizes, both take the same stereo noise up. The
 * oversampled signal is then shaped with tanh and written into both buffers, and both bring it
 * back down. Latency and both directions must agree to within rounding.
 */
#include <gtest/gtest.h>

#include "dsp/HalfBandOversampler.h"

#include "helpers/TestSignals.h"

namespace
{
/** The framework's oversampler with the stages the dynamics engine always used. */
void addStages (juce::dsp::Oversampling<float>& framework, int factor)
{
    using Oversampling = juce::dsp::Oversampling<float>;
    // One stage per doubling, running while 2^(stage+1) <= factor: factor 2 gives stage 0 only,
    // and factor 4 gives stages 0 and 1.
    for (int stage = 0; (1 << (stage + 1)) <= factor; ++stage)
    {
        // The first stage has the narrower transition and -90/-75 dB. Each later stage widens it
        // and relaxes both attenuations by 10 dB per stage, so stage 1 gets -80 and -65 dB.
        if (stage == 0)
            framework.addOversamplingStage (Oversampling::filterHalfBandFIREquiripple, 0.05f, -90.0f, 0.06f, -75.0f);
        else
            framework.addOversamplingStage (Oversampling::filterHalfBandFIREquiripple, 0.1f, -90.0f + 10.0f * (float) stage,
                                            0.12f, -75.0f + 10.0f * (float) stage);
    }
}
} // namespace

TEST (HalfBandOversampler, ComputesTheFrameworksFiltersOnEveryBlockPlan)
{
    // Same filters, same sums in the same order: only fused multiply-adds may round differently.
    for (int factor : { 2, 4 })
        for (int blockSize : { 1, 7, 64, 512 })
        {
            SCOPED_TRACE (juce::String (factor) + "x, blocks of " + juce::String (blockSize));
            juce::dsp::Oversampling<float> framework (2);
            addStages (framework, factor);
            framework.initProcessing ((size_t) blockSize);
            dsp::HalfBandOversampler oversampler;
            oversampler.prepare ({ 48000.0, (juce::uint32) blockSize, 2 });
            oversampler.setFactor (factor);
            EXPECT_FLOAT_EQ (oversampler.getLatencySamples(), framework.getLatencyInSamples());

            const auto noise = TestSignals::noise (0.8, 4096, 11);
            float worstUp = 0.0f, worstDown = 0.0f, peak = 0.0f;
            juce::AudioBuffer<float> block (2, blockSize);
            std::vector<std::vector<float>> down (2, std::vector<float> ((size_t) blockSize));
            // Only whole blocks run. With blocks of 7 this is 585 blocks covering 4095 samples.
            for (int start = 0; start + blockSize <= 4096; start += blockSize)
            {
                // Channel 1 reads 1000 samples further on, so the channels differ. Wrapping at
                // 3000 keeps each read inside the 4096 noise samples (at most 2999 + 512).
                for (int c = 0; c < 2; ++c)
                    block.copyFrom (c, 0, noise.data() + (c * 1000 + start) % 3000, blockSize);

                // Shape the oversampled signal (as the saturator does) so that the way down is checked
                // on a signal the way up did not make.
                auto up = framework.processSamplesUp (juce::dsp::AudioBlock<float> (block));
                for (int c = 0; c < 2; ++c)
                {
                    // processUp returns its own buffer of factor * blockSize samples. The test
                    // writes the shaped signal into it, so processDown filters exactly what the
                    // framework filters.
                    float* ours = oversampler.processUp (c, block.getReadPointer (c), blockSize);
                    auto* theirs = up.getChannelPointer ((size_t) c);
                    for (int i = 0; i < factor * blockSize; ++i)
                    {
                        worstUp = std::max (worstUp, std::abs (ours[i] - theirs[i]));
                        peak = std::max (peak, std::abs (theirs[i]));
                        theirs[i] = std::tanh (3.0f * theirs[i]);
                        ours[i] = theirs[i];
                    }
                }
                for (int c = 0; c < 2; ++c)
                    oversampler.processDown (c, down[(size_t) c].data(), blockSize);
                auto output = juce::dsp::AudioBlock<float> (block);
                framework.processSamplesDown (output);
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < blockSize; ++i)
                        worstDown = std::max (worstDown, std::abs (down[(size_t) c][(size_t) i] - block.getSample (c, i)));
            }
            // Guards against a near-silent signal, which would pass the comparisons trivially.
            EXPECT_GT (peak, 0.5f);
            EXPECT_LT (worstUp, 2.0e-6f);
            EXPECT_LT (worstDown, 2.0e-6f);
        }
}
