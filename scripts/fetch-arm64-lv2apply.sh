#!/bin/sh
# Puts Debian 12's arm64 lv2apply (from lilv-utils:arm64) into a cache folder and prints its path.
# lilv-utils cannot be installed for two architectures at once (it is not multi-arch), so the
# arm64 package is downloaded and unpacked instead; its libraries (liblilv-0-0:arm64,
# libsndfile1:arm64) are installed by scripts/install-arm64-deps.sh, and it runs under qemu.
#
# Usage: scripts/fetch-arm64-lv2apply.sh [cache-dir]   (default: .cache/arm64 beside this script's repo)
# Idempotent: an earlier download of the same version is reused without touching the network.
set -eu

here=$(cd "$(dirname "$0")/.." && pwd)
cache=${1:-$here/.cache/arm64}
version=$(apt-cache policy lilv-utils:arm64 | sed -n 's/^ *Candidate: *//p')
if [ -z "$version" ] || [ "$version" = "(none)" ]; then
    echo "fetch-arm64-lv2apply: apt knows no lilv-utils:arm64; run scripts/install-arm64-deps.sh first" >&2
    exit 1
fi
prefix="$cache/lilv-utils-$version"
lv2apply="$prefix/usr/bin/lv2apply"

if [ ! -x "$lv2apply" ]; then
    mkdir -p "$cache"
    work=$(mktemp -d "$cache/fetch.XXXXXX")
    trap 'rm -rf "$work"' EXIT
    (cd "$work" && apt-get download -qq -o APT::Sandbox::User=root "lilv-utils:arm64=$version" >&2)
    rm -rf "$prefix"
    dpkg-deb -x "$work"/lilv-utils_*_arm64.deb "$prefix"
fi
echo "$lv2apply"
