#!/bin/sh
# Puts JUCE 8.0.6 (the architecture-independent sources Debian 13 packages) into a cache
# folder and prints the folder that holds its CMake package (the JUCE_DIR to configure with).
#
# Debian 12 ships JUCE 7.0.5, whose VST3 wrapper allocates on the audio thread and registers
# no compatibility class. Debian 13's prebuilt helpers need a newer C library than Debian 12
# has, so only its sources are used; code generation stays with Debian 12's juceaide.
#
# Usage: scripts/fetch-juce.sh [cache-dir]   (default: .cache/juce beside this script's repo)
# Idempotent: a complete earlier run is reused without touching the network.
set -eu

version=8.0.6
debianRevision=8.0.6+ds-2
here=$(cd "$(dirname "$0")/.." && pwd)
cache=${1:-${ORVANE_JUCE_CACHE:-$here/.cache/juce}}
prefix="$cache/juce-$debianRevision"
configDir="$prefix/cmake/JUCE-$version"
stamp="$prefix/.complete"
juceaide=/usr/lib/x86_64-linux-gnu/juce/juceaide

if [ -f "$stamp" ]; then
    echo "$configDir"
    exit 0
fi

if [ ! -x "$juceaide" ]; then
    echo "fetch-juce: $juceaide is missing; install Debian 12's juce-modules-source first" >&2
    exit 1
fi

mkdir -p "$cache"
work=$(mktemp -d "$cache/fetch.XXXXXX")
trap 'rm -rf "$work"' EXIT

# A private apt configuration: the system's sources and lists stay untouched.
mkdir -p "$work/apt/lists/partial" "$work/apt/cache/archives/partial"
echo "deb http://deb.debian.org/debian trixie main" > "$work/apt/sources.list"
aptOptions="-o Dir::Etc::sourcelist=$work/apt/sources.list -o Dir::Etc::sourceparts=/dev/null
 -o Dir::State::Lists=$work/apt/lists -o Dir::Cache=$work/apt/cache -o APT::Sandbox::User=root
 -o Debug::NoLocking=1 -qq"
# shellcheck disable=SC2086
apt-get $aptOptions update >&2
# shellcheck disable=SC2086
(cd "$work" && apt-get $aptOptions download "juce-modules-source-data=$debianRevision" "juce-modules-source=$debianRevision" >&2)

mkdir -p "$work/root"
for deb in "$work"/*.deb; do dpkg-deb -x "$deb" "$work/root"; done

rm -rf "$prefix"
mkdir -p "$prefix/cmake"
mv "$work/root/usr/share/juce/modules" "$prefix/modules"
mv "$work/root/usr/lib/x86_64-linux-gnu/cmake/JUCE-$version" "$configDir"

# Point the package at the extracted modules and CMake files; drop the prebuilt helpers
# (JUCE then builds its VST3 manifest helper from source) and keep Debian 12's juceaide.
config="$configDir/JUCEConfig.cmake"
sed -i \
    -e '/LV2_HELPER.cmake/d' \
    -e '/VST3_HELPER.cmake/d' \
    -e "s|\"/usr/share/juce/modules|\"$prefix/modules|g" \
    -e "s|/usr/lib/x86_64-linux-gnu/cmake/JUCE-$version|$configDir|g" \
    -e "s|IMPORTED_LOCATION \".*juceaide\"|IMPORTED_LOCATION \"$juceaide\"|" \
    "$config"

touch "$stamp"
echo "$configDir"
