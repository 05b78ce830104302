# Cross build for ARM64 Linux (aarch64) on a Debian x86-64 machine, with Debian's cross compiler
# (crossbuild-essential-arm64) and the arm64 libraries installed beside the machine's own through
# multiarch (scripts/install-arm64-deps.sh):
#   cmake -S . -B build-arm64 -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/aarch64-linux-gnu.cmake
# The steps that run a freshly built program (JUCE's VST3 and LV2 manifest helpers, which load the
# arm64 plug-in, and the tests) run it under qemu-user, which the kernel hands arm64 programs to
# once scripts/enable-arm64-emulation.sh has run.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
# Multiarch: the arm64 libraries and their CMake and pkg-config files live in the system's
# /usr/lib/aarch64-linux-gnu, headers in /usr/include; no separate sysroot.
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(PKG_CONFIG_EXECUTABLE aarch64-linux-gnu-pkg-config CACHE FILEPATH "pkg-config for the arm64 libraries")

# gtest_discover_tests and add_test run the arm64 programs through this; with the kernel's
# handler switched on they would also run directly.
find_program(ORVANE_QEMU_AARCH64 qemu-aarch64-static)
if(ORVANE_QEMU_AARCH64)
    set(CMAKE_CROSSCOMPILING_EMULATOR "${ORVANE_QEMU_AARCH64}")
endif()
