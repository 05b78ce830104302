// Which instruction set the kernels dispatch to, as the test log shows it: "NEON" on ARM64 (the
// ported build, under qemu in CI, and a Raspberry Pi alike), AVX3, AVX2 or SSE4 on x86-64.

#include <gtest/gtest.h>

#include "dsp/common/BlockKernels.h"

#include <iostream>
#include <map>
#include <string>

TEST (BlockKernels, ReportsTheInstructionSetItsVectorsBelongTo)
{
    const std::string name = dsp::simd::instructionSetName();
    const auto lanes = dsp::simd::floatLanes();
    std::cout << "instruction set: " << name << " (" << lanes << " float lanes)" << std::endl;
    RecordProperty ("instructionSet", name);

    // The name is Highway's for the target the kernels were dispatched to, so it must agree with
    // the width of the vectors they work on.
    const std::map<std::string, size_t> floatLanesOf { { "AVX3_ZEN4", 16 }, { "AVX3_DL", 16 }, { "AVX3", 16 },
                                                       { "AVX2", 8 },       { "SSE4", 4 },     { "SSSE3", 4 },
                                                       { "NEON", 4 },       { "EMU128", 4 },   { "SCALAR", 1 } };
    const auto known = floatLanesOf.find (name);
    ASSERT_NE (known, floatLanesOf.end()) << "an instruction set the kernels were not written for: " << name;
    EXPECT_EQ (lanes, known->second) << name;

#if defined(__aarch64__)
    // Every ARMv8 CPU has NEON; SVE is kept out of the build. EMU128 or SCALAR here would mean
    // the port runs without SIMD.
    EXPECT_EQ (name, "NEON");
#endif
}
