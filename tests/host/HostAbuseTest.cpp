// The host-abuse scenarios (helpers/HostAbuseScenarios.h) through the built bundles: Orvane.vst3
// through JUCE's VST3 hosting, Orvane.lv2 through Debian's lilv.

#include "helpers/HostAbuseScenarios.h"
#include "host/Lv2Hosting.h"
#include "host/Vst3Hosting.h"

namespace hostAbuse
{
INSTANTIATE_TYPED_TEST_SUITE_P (Vst3, HostAbuse, Vst3Hosting);
INSTANTIATE_TYPED_TEST_SUITE_P (Lv2, HostAbuse, Lv2Hosting);
} // namespace hostAbuse
