#!/bin/sh
# Lets this x86-64 machine run arm64 programs directly (as the build runs JUCE's freshly built
# manifest helpers and CTest runs the tests): mounts the kernel's binfmt_misc file system, which is
# not mounted when a machine starts, and enables qemu-user's handler for aarch64 programs.
# Needs root (or sudo) the first time after each start; does nothing when already enabled.
set -eu

handler=/proc/sys/fs/binfmt_misc/qemu-aarch64
if [ -f "$handler" ] && head -n 1 "$handler" | grep -qx enabled; then
    exit 0
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo=sudo; fi

if ! command -v update-binfmts > /dev/null || [ ! -x /usr/bin/qemu-aarch64-static ]; then
    echo "enable-arm64-emulation: qemu-user-static and binfmt-support are missing; run scripts/install-arm64-deps.sh" >&2
    exit 1
fi

if [ ! -f /proc/sys/fs/binfmt_misc/status ]; then
    $sudo mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc
fi
$sudo update-binfmts --enable qemu-aarch64

if ! head -n 1 "$handler" | grep -qx enabled; then
    echo "enable-arm64-emulation: the qemu-aarch64 handler is still not enabled ($handler)" >&2
    exit 1
fi
