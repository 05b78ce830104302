#!/bin/sh
# Installs what the ARM64 (aarch64) cross build and its emulated tests need on a Debian 12 x86-64
# machine: the cross compiler, the arm64 libraries Orvane and its tools link (multiarch :arm64
# packages beside the machine's own), qemu-user to run arm64 programs, and then switches on the
# kernel's hand-over of arm64 programs to qemu (scripts/enable-arm64-emulation.sh).
#
# scripts/install-deps.sh runs this unless ORVANE_SKIP_ARM64=1, so a machine that only builds for
# x86-64 need not add the arm64 architecture. Debian's lilv-utils cannot be installed for two
# architectures at once; the arm64 lv2apply is unpacked into the build tree by the tests instead.
# Idempotent: does nothing (and needs no network) when everything is already installed.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo=sudo; fi

# Built and run on the build machine (the cross compiler, qemu) and arm64 libraries to link
# (JUCE's own: X11, fonts, images, ALSA; the project's: Highway, libsndfile, libebur128, lilv,
# GoogleTest; zlib for the editor's artwork), and recorded speech to render on both (alsa-utils).
packages="crossbuild-essential-arm64 qemu-user-static binfmt-support
libc6:arm64 libstdc++6:arm64
libhwy-dev:arm64 libsndfile1-dev:arm64 libebur128-dev:arm64 liblilv-dev:arm64 libgtest-dev:arm64
libx11-dev:arm64 libxext-dev:arm64 libxinerama-dev:arm64 libxrandr-dev:arm64 libxcursor-dev:arm64
libfreetype-dev:arm64 libfontconfig-dev:arm64 libpng-dev:arm64 libjpeg62-turbo-dev:arm64
zlib1g-dev:arm64 libasound2-dev:arm64
alsa-utils"

if ! dpkg --print-foreign-architectures | grep -qx arm64; then
    echo "adding the arm64 architecture to dpkg"
    $sudo dpkg --add-architecture arm64
    needUpdate=1
fi

missing=""
for package in $packages; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $package"
    fi
done

if [ -n "$missing" ] || [ -n "${needUpdate:-}" ]; then
    echo "installing:$missing"
    $sudo apt-get update -qq
    # shellcheck disable=SC2086
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends $missing
fi

# lv2apply for arm64, which cannot be installed beside the machine's own.
"$here/fetch-arm64-lv2apply.sh" > /dev/null

"$here/enable-arm64-emulation.sh"
