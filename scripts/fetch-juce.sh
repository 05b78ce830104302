#!/bin/sh
# Puts JUCE 8.0.6 (the architecture-independent sources Debian 13 packages) into a cache
# folder and prints the folder that holds its CMake package (the JUCE_DIR to configure with).
#
# Debian 12 ships JUCE 7.0.5, whose VST3 wrapper allocates on the audio thread and registers
# no compatibility class. Debian 13's prebuilt helpers need a newer C library than Debian 12
# has, so only its sources are used; code generation stays with Debian 12's juceaide, and JUCE
# builds its VST3 and LV2 manifest helpers (juce_vst3_helper, juce_lv2_helper) from the sources.
#
# The patches in scripts/juce-patches/ are then applied to the fetched sources (see applyPatches).
#
# Usage: scripts/fetch-juce.sh [cache-dir]   (default: .cache/juce beside this script's repo)
# Idempotent: a complete earlier run is reused without touching the network, and its sources are
# brought up to the current patches.
set -eu

version=8.0.6
debianRevision=8.0.6+ds-2
here=$(cd "$(dirname "$0")/.." && pwd)
cache=${1:-${ORVANE_JUCE_CACHE:-$here/.cache/juce}}
prefix="$cache/juce-$debianRevision"
configDir="$prefix/cmake/JUCE-$version"
stamp="$prefix/.complete"
# Debian 12's juceaide for the machine that builds (it generates code, so it runs here whatever
# the build is for); its folder is named after this machine's architecture.
juceaide=${ORVANE_JUCEAIDE:-$(dpkg -L juce-modules-source 2>/dev/null | grep '/juce/juceaide$' | head -n 1)}
patches="$here/scripts/juce-patches"
applied="$prefix/applied-patches"

# Brings the fetched sources to exactly the patches in scripts/juce-patches/: each one is applied
# once, a patch that changed since is taken out and applied again, one that was removed is taken
# out. A copy of each applied patch is kept beside the sources to know what they carry. A patch
# states the JUCE it was made for ("JUCE-Version: 8.0.6+ds-2"); it is never applied to another.
applyPatches() {
    if command -v flock > /dev/null; then
        exec 9> "$cache/.patch-lock"
        flock 9
    fi
    mkdir -p "$applied"

    for old in "$applied"/*.patch; do
        [ -f "$old" ] || continue
        if ! cmp -s "$old" "$patches/$(basename "$old")"; then
            echo "fetch-juce: taking out the earlier $(basename "$old")" >&2
            patch -p1 -R -s -d "$prefix" < "$old" >&2
            rm "$old"
        fi
    done

    headerVersion=$(sed -n 's/^#define JUCE_\(MAJOR\|MINOR\)_VERSION *\([0-9]*\).*/\2/p; s/^#define JUCE_BUILDNUMBER *\([0-9]*\).*/\1/p' \
        "$prefix/modules/juce_core/system/juce_StandardHeader.h" | paste -sd.)
    for new in "$patches"/*.patch; do
        [ -f "$new" ] || continue
        name=$(basename "$new")
        [ -f "$applied/$name" ] && continue

        madeFor=$(sed -n 's/^JUCE-Version: *//p' "$new" | head -n 1)
        if [ "$madeFor" != "$debianRevision" ] || [ "$headerVersion" != "$version" ]; then
            echo "fetch-juce: $name is made for JUCE ${madeFor:-(no JUCE-Version line)}, but the sources in $prefix are JUCE $headerVersion ($debianRevision); refusing to apply it. Update or remove the patch." >&2
            exit 1
        fi

        if patch -p1 -R -s -f --dry-run -d "$prefix" < "$new" > /dev/null 2>&1; then
            echo "fetch-juce: $name was already applied" >&2
        elif patch -p1 -N -s --dry-run -d "$prefix" < "$new" > /dev/null; then
            patch -p1 -N -s -d "$prefix" < "$new" >&2
            echo "fetch-juce: applied $name" >&2
        else
            echo "fetch-juce: $name does not apply to $prefix (sources changed by hand?); delete $cache to fetch them afresh" >&2
            exit 1
        fi
        cp "$new" "$applied/$name"
    done
}

if [ -f "$stamp" ]; then
    applyPatches
    echo "$configDir"
    exit 0
fi

if [ -z "$juceaide" ] || [ ! -x "$juceaide" ]; then
    echo "fetch-juce: Debian 12's juceaide${juceaide:+ ($juceaide)} is missing; install juce-modules-source first" >&2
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
# The CMake files sit in the downloaded architecture's library folder (apt downloads this
# machine's); they describe no binary of it, so they serve a cross build as well.
packageConfigDir=$(ls -d "$work"/root/usr/lib/*/cmake/"JUCE-$version" | head -n 1)
packageLibDir=${packageConfigDir#"$work/root"}
mv "$packageConfigDir" "$configDir"

# Point the package at the extracted modules and CMake files; drop the imports of the prebuilt
# helpers (JUCE then builds its VST3 and LV2 manifest helpers from source) and keep Debian 12's
# juceaide.
config="$configDir/JUCEConfig.cmake"
sed -i \
    -e '/LV2_HELPER.cmake/d' \
    -e '/VST3_HELPER.cmake/d' \
    -e "s|\"/usr/share/juce/modules|\"$prefix/modules|g" \
    -e "s|$packageLibDir|$configDir|g" \
    -e "s|IMPORTED_LOCATION \".*juceaide\"|IMPORTED_LOCATION \"$juceaide\"|" \
    "$config"

touch "$stamp"
applyPatches
echo "$configDir"
