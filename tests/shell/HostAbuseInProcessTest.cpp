// The host-abuse scenarios (helpers/HostAbuseScenarios.h) with the processor hosted in process,
// where a test has finer control than any plug-in interface allows: blocks longer than announced,
// a look at the chain's fields, the editor opened while audio runs without a window system.

#include "helpers/ExpectedLatency.h"
#include "helpers/HostAbuseScenarios.h"
#include "helpers/InProcessHosting.h"

#include <juce_dsp/juce_dsp.h>

namespace hostAbuse
{
INSTANTIATE_TYPED_TEST_SUITE_P (InProcess, HostAbuse, InProcessHosting);
} // namespace hostAbuse

TEST (HostAbuseInProcess, OversamplingLatencyOfTheExpectedLatencyTableIsJucesOwn)
{
    for (int stages : { 1, 2 })
    {
        juce::dsp::Oversampling<float> oversampler (2);
        for (int k = 0; k < stages; ++k)
            oversampler.addOversamplingStage (juce::dsp::Oversampling<float>::filterHalfBandFIREquiripple,
                                              k == 0 ? 0.05f : 0.1f, -90.0f + 10.0f * (float) k,
                                              k == 0 ? 0.06f : 0.12f, -75.0f + 10.0f * (float) k);
        EXPECT_DOUBLE_EQ (expectedLatency::oversamplingLatencySamples (stages), (double) oversampler.getLatencyInSamples()) << stages;
    }
}
