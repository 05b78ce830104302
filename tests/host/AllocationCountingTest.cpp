// The allocation checks of the host tests count allocations made inside the loaded bundles, which
// only works if the bundles' calls to malloc and operator new reach the test's counter. Shown here
// with calls into each bundle that allocate inside it and nowhere else.

#include <gtest/gtest.h>

#include "helpers/AllocationCounter.h"
#include "helpers/Vst3Module.h"

#include <lv2/core/lv2.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>

#include <dlfcn.h>

#include <cstring>
#include <string>

// Finds the bundle's audio-effect class, then measures two calls. Counting nothing for
// countClasses while counting something for createInstance shows that allocations inside the
// bundle are seen.
TEST (AllocationCounting, SeesWhatTheVst3BundleAllocates)
{
    Vst3Module module (ORVANE_TEST_BINARY);
    // dlerror may carry the loader's message when opening or a symbol lookup failed.
    ASSERT_NE (module.factory, nullptr) << dlerror();

    Steinberg::PClassInfo info {};
    int audioClass = -1;
    // The last class with the audio-effect category is chosen. info is filled again below because
    // after the loop it holds the last class queried, not the chosen one.
    for (int i = 0; i < module.factory->countClasses(); ++i)
        if (module.factory->getClassInfo (i, &info) == Steinberg::kResultOk && std::strcmp (info.category, kVstAudioEffectClass) == 0)
            audioClass = i;
    ASSERT_GE (audioClass, 0);
    module.factory->getClassInfo (audioClass, &info);

    {
        ScopedAllocationCount allocations;
        Steinberg::int32 classes = module.factory->countClasses();
        EXPECT_GT (classes, 0);
        // A call that needs no memory must count zero, otherwise the counter is picking up
        // allocations made elsewhere.
        EXPECT_EQ (allocations.count(), 0u) << "asking for the class count allocates nothing";
    }

    Steinberg::Vst::IComponent* component = nullptr;
    std::size_t counted = 0;
    {
        ScopedAllocationCount allocations;
        module.factory->createInstance (info.cid, Steinberg::Vst::IComponent::iid, (void**) &component);
        // The count is read inside the block, while allocations is still alive, and kept for the
        // checks that follow.
        counted = allocations.count();
    }
    ASSERT_NE (component, nullptr);
    EXPECT_GT (counted, 0u) << "making the processor inside the bundle allocates";
    // The component is released outside the counted block, so its teardown does not add to the
    // count.
    component->release();
}

// Same check for the LV2 bundle, loaded directly through dlopen and its lv2_descriptor entry
// point.
TEST (AllocationCounting, SeesWhatTheLv2BundleAllocates)
{
    // The trailing slash lets the path be joined with the library name, and it is also the bundle
    // path given to instantiate, which LV2 expects to end in a separator.
    const std::string bundlePath = std::string (ORVANE_TEST_LV2_BUNDLE) + "/";
    void* handle = dlopen ((bundlePath + "libOrvane.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE (handle, nullptr) << dlerror();
    auto descriptorAt = (LV2_Descriptor_Function) dlsym (handle, "lv2_descriptor");
    ASSERT_NE (descriptorAt, nullptr);
    // Index 0 is the first plug-in the library describes.
    const LV2_Descriptor* descriptor = descriptorAt (0);
    ASSERT_NE (descriptor, nullptr);

    // An empty feature list, terminated by null as LV2 requires.
    const LV2_Feature* noFeatures[] = { nullptr };
    LV2_Handle instance = nullptr;
    std::size_t counted = 0;
    {
        ScopedAllocationCount allocations;
        instance = descriptor->instantiate (descriptor, 48000.0, bundlePath.c_str(), noFeatures);
        counted = allocations.count();
    }
    ASSERT_NE (instance, nullptr);
    EXPECT_GT (counted, 0u) << "making the instance inside the bundle allocates";
    // cleanup frees the instance before dlclose unloads the code that cleanup runs.
    descriptor->cleanup (instance);
    dlclose (handle);
}
