#include <gtest/gtest.h>

#include "dsp/FftConvolution.h"

#include "helpers/TestSignals.h"

#include <memory>

namespace
{
/** The linear convolution in double precision, the plain way. */
std::vector<double> convolveDirectly (const std::vector<float>& input, const std::vector<float>& response)
{
    std::vector<double> output (input.size(), 0.0);
    for (size_t n = 0; n < input.size(); ++n)
        for (size_t k = 0; k < response.size() && k <= n; ++k)
            output[n] += (double) response[k] * input[n - k];
    return output;
}

/** Runs two channels of noise through the convolution in the given block plan and returns the
    largest difference from the direct convolution, relative to the output's peak (at least 1). */
double relativeErrorAgainstDirect (dsp::FftConvolution& convolution, const std::vector<float>& response,
                                   const std::vector<int>& blocks)
{
    const auto left = TestSignals::noise (0.9, 6000, 6), right = TestSignals::noise (0.5, 6000, 7);
    const auto expectedLeft = convolveDirectly (left, response), expectedRight = convolveDirectly (right, response);

    juce::AudioBuffer<float> in (2, 2048), out (2, 2048);
    double worst = 0.0, peak = 0.0;
    size_t blockIndex = 0;
    for (int start = 0; start < 6000; ++blockIndex)
    {
        const int length = std::min (blocks[blockIndex % blocks.size()], 6000 - start);
        in.copyFrom (0, 0, left.data() + start, length);
        in.copyFrom (1, 0, right.data() + start, length);
        convolution.process (juce::dsp::AudioBlock<const float> (in).getSubBlock (0, (size_t) length),
                             juce::dsp::AudioBlock<float> (out).getSubBlock (0, (size_t) length));
        for (int i = 0; i < length; ++i)
        {
            worst = std::max ({ worst, std::abs (out.getSample (0, i) - expectedLeft[(size_t) (start + i)]),
                                std::abs (out.getSample (1, i) - expectedRight[(size_t) (start + i)]) });
            peak = std::max (peak, std::abs (expectedLeft[(size_t) (start + i)]));
        }
        start += length;
    }
    EXPECT_GT (peak, 0.1);
    return worst / std::max (1.0, peak);
}
} // namespace

TEST (FftConvolution, IsTheLinearConvolutionForAnyResponseLengthAndBlockPlan)
{
    const struct
    {
        int partition, taps;
        std::vector<int> blocks;
    } cases[] = {
        { 512, 383, { 512 } },                // one partition, blocks of the partition size
        { 512, 1400, { 480, 512, 7, 1, 1000 } }, // three partitions, blocks across partition edges
        { 64, 383, { 64, 1, 63, 200 } },      // many small partitions
        { 256, 256, { 33 } },                 // a response exactly one partition long
        { 16, 1, { 5 } },                     // a single tap
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE ("partition " + std::to_string (c.partition) + ", " + std::to_string (c.taps) + " taps");
        const auto response = TestSignals::noise (0.2, c.taps, 5);
        dsp::FftConvolution convolution;
        convolution.prepare ({ 48000.0, 1024, 2 }, c.partition);
        convolution.setImpulseResponse (response.data(), c.taps);
        ASSERT_EQ (convolution.getPartitionSize(), c.partition);
        EXPECT_LT (relativeErrorAgainstDirect (convolution, response, c.blocks), 2.0e-6);
    }
}

TEST (FftConvolution, ConvolutionsAliveAtOnceKeepTheirOwnSizeAndResponse)
{
    // Convolutions of one size with one response share their tables: each must still convolve
    // with its own response at its own size, whoever came first or has gone since.
    const auto first = TestSignals::noise (0.2, 700, 5), second = TestSignals::noise (0.2, 700, 9);
    const auto make = [] (int partition, const std::vector<float>& response)
    {
        auto convolution = std::make_unique<dsp::FftConvolution>();
        convolution->prepare ({ 48000.0, 1024, 2 }, partition);
        convolution->setImpulseResponse (response.data(), (int) response.size());
        return convolution;
    };

    auto a = make (512, first);
    auto b = make (512, second);
    auto c = make (256, first);
    auto d = make (512, first);
    a.reset();
    auto e = make (512, first);
    auto f = make (1024, second);
    f->prepare ({ 48000.0, 1024, 2 }, 512);

    // Re-prepared at another size, its old response no longer fits: silence until the next one.
    juce::AudioBuffer<float> noise (2, 512);
    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < 512; ++i)
            noise.setSample (channel, i, 0.5f * std::sin (0.1f * (float) (i + channel)));
    f->process (juce::dsp::AudioBlock<const float> (noise), juce::dsp::AudioBlock<float> (noise));
    EXPECT_EQ (noise.getMagnitude (0, 512), 0.0f);
    f->setImpulseResponse (second.data(), (int) second.size());

    const std::pair<dsp::FftConvolution*, const std::vector<float>*> alive[] = {
        { b.get(), &second }, { c.get(), &first }, { d.get(), &first }, { e.get(), &first }, { f.get(), &second }
    };
    for (const auto& [convolution, response] : alive)
    {
        SCOPED_TRACE ("partition " + std::to_string (convolution->getPartitionSize())
                      + (response == &first ? ", first response" : ", second response"));
        EXPECT_LT (relativeErrorAgainstDirect (*convolution, *response, { 333, 512 }), 2.0e-6);
    }
}

TEST (FftConvolution, KeepsAMonoChannelToItself)
{
    const std::vector<float> response { 0.5f, 0.25f };
    dsp::FftConvolution convolution;
    convolution.prepare ({ 48000.0, 64, 1 }, 64);
    convolution.setImpulseResponse (response.data(), 2);
    juce::AudioBuffer<float> block (1, 4);
    block.clear();
    block.setSample (0, 0, 1.0f);
    convolution.process (juce::dsp::AudioBlock<const float> (block), juce::dsp::AudioBlock<float> (block));
    EXPECT_NEAR (block.getSample (0, 0), 0.5f, 1.0e-6f);
    EXPECT_NEAR (block.getSample (0, 1), 0.25f, 1.0e-6f);
    EXPECT_NEAR (block.getSample (0, 2), 0.0f, 1.0e-6f);
}
