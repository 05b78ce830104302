#!/bin/sh
# Installs the Debian 12 packages Orvane needs to build, test and run its tools: libsndfile for the
# command-line host's audio files, gnuplot-nox for its pictures, dpkg-dev, file and lintian to build
# and check the Debian package, Highway for the plug-in's SIMD, and Debian's LV2 host code (lilv and
# its tools, the LV2 schemas, sord_validate) to test the LV2 bundle; loudgain, an EBU R128 reader of
# its own, to check the command-line host's loudness figures against; then, unless
# ORVANE_SKIP_ARM64=1, what the ARM64 cross build needs (scripts/install-arm64-deps.sh).
# Idempotent: does nothing (and needs no network) when everything is already installed.
set -eu

packages="build-essential cmake ninja-build pkg-config ccache git patch
juce-modules-source libgtest-dev libbenchmark-dev libebur128-dev libsndfile1-dev
clang libclang-rt-14-dev xvfb xauth gnuplot-nox dpkg-dev file lintian
libhwy-dev
lilv-utils liblilv-dev lv2-dev sordi
loudgain"

missing=""
for package in $packages; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $package"
    fi
done

if [ -n "$missing" ]; then
    sudo=""
    if [ "$(id -u)" -ne 0 ]; then sudo=sudo; fi
    echo "installing:$missing"
    $sudo apt-get update -qq
    # shellcheck disable=SC2086
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends $missing
fi

# JUCE 8 sources (Debian 13's package, fetched into the project's cache folder).
"$(dirname "$0")/fetch-juce.sh" > /dev/null

# The ARM64 cross build and its emulated tests (stage 4 of scripts/run-tests.sh): the arm64
# architecture, its libraries, qemu. ORVANE_SKIP_ARM64=1 leaves the machine x86-64 only.
if [ "${ORVANE_SKIP_ARM64:-0}" != "1" ]; then
    "$(dirname "$0")/install-arm64-deps.sh"
fi
