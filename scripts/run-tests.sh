#!/bin/sh
# Builds Orvane and runs every test through CTest. CI runs exactly this (after install-deps.sh).
#   1. Release: the plug-in, the tools and every test, including the built bundles hosted through
#      the VST3 and the LV2 interfaces (with Debian's LV2 tools), the editor in a real window under
#      Xvfb, the command-line host's renders and pictures, and the Debian package built, unpacked,
#      run and linted.
#   2. AddressSanitizer + UndefinedBehaviorSanitizer (clang): every in-process test, the tests that
#      host the (instrumented) bundles through the VST3 and the LV2 interfaces in the test process,
#      and a short time-boxed libFuzzer run of host actions against the processor.
#   3. ThreadSanitizer (clang): the tests that change parameters, read meters or process from
#      several threads.
#   4. ARM64: the same sources cross-built for aarch64 (cmake/toolchains/aarch64-linux-gnu.cmake)
#      and a chosen part of the tests run under qemu-user (scripts/install-arm64-deps.sh installs
#      both): the instruction set in use (NEON), the golden renders and the chain against the
#      reference, the host-abuse table through the VST3 and the LV2 (<Vst3Hosting>, <Lv2Hosting>),
#      the VST3 factory, the LV2 tools with Debian's arm64 lv2apply, the arm64 package, and
#      orvane's render of recorded speech against stage 1's.
# Set ORVANE_SKIP_SANITIZERS=1 to leave out stages 2 and 3, ORVANE_SKIP_ARM64=1 to leave out
# stage 4 (both for a quick local run of stage 1 only).
set -eu
cd "$(dirname "$0")/.."

jobs=$(nproc 2>/dev/null || echo 2)
# The log tells how long each stage took: CI's time limit is shared by all four.
started=$(date +%s)
stageDone() { echo "== run-tests.sh: $1 done, $(($(date +%s) - started)) s since the start"; }

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"
# How close the chain came to the reference in every case, for the log (see tests/helpers/RenderComparison.h).
grep -h "reference comparison:" build/Testing/Temporary/LastTest.log | sort || true
stageDone "stage 1 (release)"

if [ "${ORVANE_SKIP_SANITIZERS:-0}" != "1" ]; then
    sanitizerOptions="-DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
 -DORVANE_BUILD_BENCHMARKS=OFF"

    # The instrumented plug-in bundle is built too, and loaded by the instrumented host tests.
    # Leak checks stay off while building: JUCE runs its moduleinfo helper on the built bundle.
    # shellcheck disable=SC2086
    cmake -S . -B build-asan -G Ninja $sanitizerOptions -DORVANE_SANITIZER=address
    ASAN_OPTIONS=detect_leaks=0 cmake --build build-asan -j "$jobs" --target OrvaneTests OrvaneHostTests OrvaneFormatTests OrvaneFuzzer
    # lv2apply is Debian's uninstrumented program: it cannot load the instrumented Orvane.lv2, whose
    # sanitizer runtime only an instrumented host brings (the in-process LV2 tests run it here instead).
    # The command-line host, its tool tests and the package are uninstrumented builds of stage 1.
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        ctest --test-dir build-asan --output-on-failure -j "$jobs" -E 'Artwork|OrvaneCommand|OrvaneToolTests|HostedEditorWindow|DebianPackage|Lv2applyRender'
    # The fuzzer adds what it finds to its working corpus: start it from a copy of the seeds.
    rm -rf build-asan/fuzz-corpus && mkdir -p build-asan/fuzz-corpus && cp tests/fuzz/corpus/* build-asan/fuzz-corpus/
    build-asan/tests/fuzz/OrvaneFuzzer -max_total_time="${ORVANE_FUZZ_SECONDS:-120}" -timeout=30 -rss_limit_mb=4096 \
        build-asan/fuzz-corpus
    stageDone "stage 2 (address and undefined-behaviour sanitizers, fuzzing)"

    # shellcheck disable=SC2086
    cmake -S . -B build-tsan -G Ninja $sanitizerOptions -DORVANE_BUILD_TOOLS=OFF -DORVANE_SANITIZER=thread
    cmake --build build-tsan -j "$jobs" --target OrvaneTests
    TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
        ctest --test-dir build-tsan --output-on-failure -j "$jobs" -R 'Thread|Concurrent|Parallel|Race'
    stageDone "stage 3 (thread sanitizer)"
fi

if [ "${ORVANE_SKIP_ARM64:-0}" = "1" ]; then
    exit 0
fi

# Emulation does not survive a restart of the machine: switch it on again if needed.
scripts/enable-arm64-emulation.sh
# Emulated programs run ten to fifty times slower: the build leaves out what the chosen tests do
# not need (benchmarks, artwork generator, the tool and format test runners), and no test times
# anything. The programs of stage 1's build are the native side of the render comparison.
# (Tests and tools are asked for by name: the README's package-only build shares the folder.)
cmake -S . -B build-arm64 -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/aarch64-linux-gnu.cmake -DORVANE_BUILD_BENCHMARKS=OFF \
    -DORVANE_BUILD_TESTS=ON -DORVANE_BUILD_TOOLS=ON \
    -DLV2APPLY="$(scripts/fetch-arm64-lv2apply.sh)" -DORVANE_NATIVE_BUILD_DIR="$PWD/build"
cmake --build build-arm64 -j "$jobs" --target Orvane_VST3 Orvane_LV2 orvane orvane-manual orvane-changelog \
    OrvaneTests OrvaneHostTests RenderComparer
arm64Tests='BlockKernels\.|GoldenRender|SignalChainReference.*/(stereo_44k_changing_automated|mono_48k_changing)|<(Vst3|Lv2)Hosting>|Lv2Tools|Vst3Factory\.|DebianPackage|CrossBuild\.'
ctest --test-dir build-arm64 --output-on-failure --no-tests=error -j "$jobs" -R "$arm64Tests"
stageDone "stage 4 (ARM64)"
