// Reads the built bundle's VST3 factory through the SDK's own interfaces, without JUCE's
// hosting layer in between: what a DAW's scanner sees.

#include <gtest/gtest.h>

#include "helpers/Vst3Module.h"

#include <array>
#include <cstring>
#include <string>

namespace
{
using namespace Steinberg;

// Casts each UTF-16 code unit to char, which is right only for ASCII text; a null pointer gives an
// empty string.
std::string narrow (const char16* text)
{
    std::string out;
    for (; text != nullptr && *text != 0; ++text)
        out += (char) *text;
    return out;
}

// Copies a TUID's 16 bytes into an array so identifiers can be compared with EXPECT_EQ and printed
// on failure.
std::array<unsigned char, 16> bytesOf (const TUID id)
{
    std::array<unsigned char, 16> out {};
    std::memcpy (out.data(), id, 16);
    return out;
}

struct ExpectedClass
{
    const char* category;
    const char* subCategories;
    std::array<unsigned char, 16> identifier;
};

// One entry per class the factory must register, looked up by category string; each identifier is
// compared byte for byte.
const ExpectedClass expectedClasses[] = {
    { "Plugin Compatibility Class", "", { 0xAB, 0xCD, 0xEF, 0x01, 0xC0, 0xDE, 0xF0, 0x0D, 0x4D, 0x61, 0x6E, 0x75, 0x5A, 0x6A, 0x38, 0x37 } },
    { "Audio Module Class", "Fx|Spatial", { 0xAB, 0xCD, 0xEF, 0x01, 0x91, 0x82, 0xFA, 0xEB, 0x4D, 0x61, 0x6E, 0x75, 0x5A, 0x6A, 0x38, 0x37 } },
    { "Component Controller Class", "Fx|Spatial", { 0xAB, 0xCD, 0xEF, 0x01, 0x12, 0x34, 0xAB, 0xCD, 0x4D, 0x61, 0x6E, 0x75, 0x5A, 0x6A, 0x38, 0x37 } },
};
} // namespace

TEST (Vst3Factory, ReportsTheVendorAndUnicodeFlag)
{
    Vst3Module module (ORVANE_TEST_BINARY);
    // Each assertion stops the test at the first loading step that fails, with dlerror's message
    // if the library could not be opened.
    ASSERT_NE (module.handle, nullptr) << dlerror();
    ASSERT_TRUE (module.entered);
    ASSERT_NE (module.factory, nullptr);

    PFactoryInfo info {};
    ASSERT_EQ (module.factory->getFactoryInfo (&info), kResultOk);
    EXPECT_STREQ (info.vendor, "Kestova");
    EXPECT_STREQ (info.url, "https://kestova.example");
    EXPECT_STREQ (info.email, "support@kestova.example");
    // The flags must be exactly kUnicode, with no other bit set.
    EXPECT_EQ (info.flags, PFactoryInfo::kUnicode);
}

TEST (Vst3Factory, RegistersTheThreeClassesWithTheirIdentity)
{
    Vst3Module module (ORVANE_TEST_BINARY);
    ASSERT_NE (module.factory, nullptr);
    ASSERT_EQ (module.factory->countClasses(), 3);

    IPluginFactory3* factory3 = nullptr;
    // queryInterface hands out counted references to the extended factory interfaces; both are
    // released at the end.
    ASSERT_EQ (module.factory->queryInterface (IPluginFactory3_iid, (void**) &factory3), kResultOk);
    IPluginFactory2* factory2 = nullptr;
    ASSERT_EQ (module.factory->queryInterface (IPluginFactory2_iid, (void**) &factory2), kResultOk);

    // Hosts find classes by category and identifier, not by position; JUCE 8 registers the
    // audio module first, then the controller, then the compatibility class.
    std::array<bool, 3> seen {};
    for (int32 index = 0; index < 3; ++index)
    {
        PClassInfo2 info {};
        ASSERT_EQ (factory2->getClassInfo2 (index, &info), kResultOk);
        PClassInfoW wide {};
        ASSERT_EQ (factory3->getClassInfoUnicode (index, &wide), kResultOk);
        SCOPED_TRACE (info.category);

        const auto* expected = std::find_if (std::begin (expectedClasses), std::end (expectedClasses),
                                             [&] (const ExpectedClass& c) { return std::strcmp (c.category, info.category) == 0; });
        ASSERT_NE (expected, std::end (expectedClasses));
        // Three indices each marking a distinct category means all three classes appear, each
        // exactly once.
        seen[(size_t) (expected - std::begin (expectedClasses))] = true;

        EXPECT_EQ (bytesOf (info.cid), expected->identifier);
        EXPECT_STREQ (info.subCategories, expected->subCategories);
        EXPECT_STREQ (info.name, "Orvane");
        EXPECT_STREQ (info.vendor, "Kestova");
        EXPECT_STREQ (info.version, "1.0.6");
        EXPECT_STREQ (info.sdkVersion, "VST 3.7.11");
        EXPECT_EQ (info.cardinality, PClassInfo::kManyInstances);
        EXPECT_EQ (info.classFlags, 0u);

        // The unicode class info must carry the same strings and identifier as the 8-bit one.
        EXPECT_EQ (narrow (wide.name), "Orvane");
        EXPECT_EQ (narrow (wide.vendor), "Kestova");
        EXPECT_EQ (narrow (wide.version), "1.0.6");
        EXPECT_EQ (narrow (wide.sdkVersion), "VST 3.7.11");
        EXPECT_EQ (bytesOf (wide.cid), expected->identifier);
    }
    EXPECT_EQ (seen, (std::array<bool, 3> { true, true, true }));

    // Through the plain factory interface, index 0 has to be the audio module.
    PClassInfo audioModule {};
    ASSERT_EQ (module.factory->getClassInfo (0, &audioModule), kResultOk);
    EXPECT_STREQ (audioModule.category, "Audio Module Class");

    factory2->release();
    factory3->release();
}
