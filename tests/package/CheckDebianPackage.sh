#!/bin/sh
# Builds the Debian package from the build tree (as `cmake --build build --target package` does),
# unpacks it into a scratch root with dpkg-deb -x and checks it as a user would meet it:
#   - the files are where Linux hosts and users look for them;
#   - every shared library any binary in it needs comes from a package it depends on (so a new
#     one, like Highway's libhwy1 for the plug-in, is picked up by dpkg-shlibdeps);
#   - the unpacked orvane describes the unpacked bundle, and finds it by itself; lv2ls finds the LV2;
#   - it carries the package's version, its manual page covers every command and option, and its
#     bash completion completes them;
#   - lintian reports no errors (when lintian is installed, as scripts/install-deps.sh does);
#   - a package for another architecture than this machine's (the arm64 cross build's) is one apt
#     would install, dependencies and all, on an empty system of that architecture (simulated).
# Programs of another architecture run under qemu (scripts/enable-arm64-emulation.sh).
# usage: CheckDebianPackage.sh <cpack> <build folder> <scratch folder> <version> [<Debian architecture>]
set -eu

cpack=$1
build=$2
work=$3
version=$4
arch=${5:-$(dpkg --print-architecture)}
# Where the architecture's libraries live, and the folder JUCE names the VST3 binary's after
# (x86_64-linux, aarch64-linux).
multiarch=$(dpkg-architecture -a "$arch" -qDEB_HOST_MULTIARCH 2>/dev/null)
vst3Folder="$(dpkg-architecture -a "$arch" -qDEB_HOST_GNU_CPU 2>/dev/null)-linux"

fail() {
    echo "FAILED: $*" >&2
    exit 1
}

rm -rf "$work"
mkdir -p "$work"
if ! "$cpack" --config "$build/CPackConfig.cmake" -B "$work" > "$work/cpack.log" 2>&1; then
    cat "$work/cpack.log" >&2
    fail "cpack could not build the package"
fi

deb="$work/orvane_${version}_$arch.deb"
[ -f "$deb" ] || fail "no $deb (made: $(ls "$work"))"
echo "package: $deb ($(du -k "$deb" | cut -f1) kB)"
dpkg-deb --info "$deb" | sed -n '/Package:/,$p'
[ "$(dpkg-deb -f "$deb" Architecture)" = "$arch" ] || fail "the package says it is for $(dpkg-deb -f "$deb" Architecture), not $arch"

root="$work/root"
dpkg-deb -x "$deb" "$root"
for file in "usr/lib/vst3/Orvane.vst3/Contents/$vst3Folder/Orvane.so" \
            usr/lib/vst3/Orvane.vst3/Contents/Resources/moduleinfo.json \
            usr/lib/lv2/Orvane.lv2/libOrvane.so usr/lib/lv2/Orvane.lv2/manifest.ttl \
            usr/bin/orvane usr/libexec/orvane/orvane-snapshot \
            usr/share/doc/orvane/copyright usr/share/doc/orvane/changelog.gz usr/share/man/man1/orvane.1.gz \
            usr/share/bash-completion/completions/orvane; do
    [ -f "$root/$file" ] || fail "$file is not in the package"
done
grep -q "SIL OPEN FONT LICENSE Version 1.1" "$root/usr/share/doc/orvane/copyright" || fail "the copyright file lacks the fonts' OFL"

# Every NEEDED library of every ELF file must belong to a package in Depends.
depends=$(dpkg-deb -f "$deb" Depends)
echo "depends: $depends"
find "$root" -type f | while read -r file; do
    head -c 4 "$file" | grep -q "ELF" || continue
    for library in $(objdump -p "$file" | awk '/NEEDED/ { print $2 }'); do
        path=""
        for folder in "/lib/$multiarch" "/usr/lib/$multiarch"; do
            if [ -e "$folder/$library" ]; then path="$folder/$library"; break; fi
        done
        [ -n "$path" ] || fail "${file#"$root"} needs $library, which this machine does not have for $arch"
        owner=$(dpkg -S "$(readlink -f "$path")" 2>/dev/null | head -n 1 | cut -d: -f1)
        [ -n "$owner" ] || owner=$(dpkg -S "$path" 2>/dev/null | head -n 1 | cut -d: -f1)
        [ -n "$owner" ] || fail "no package owns $path (needed by ${file#"$root"})"
        echo "$depends" | tr ',|' '\n\n' | sed 's/(.*//; s/ //g' | grep -qx "$owner" \
            || fail "${file#"$root"} needs $library from $owner, which is not in Depends"
    done
done

# The unpacked program on the unpacked bundle, then on its own, started through PATH from another
# folder as a user starts it: without $ORVANE_VST3 or ~/.vst3 it must find ../lib/vst3/Orvane.vst3
# beside its bin folder, and its snapshot helper in ../libexec/orvane.
described=$("$root/usr/bin/orvane" describe --plugin "$root/usr/lib/vst3/Orvane.vst3")
echo "$described" | grep -q "^name:       Orvane$" || fail "orvane describe on the unpacked bundle: $described"
mkdir -p "$work/home" "$work/elsewhere"
cd "$work/elsewhere"
found=$(env -u ORVANE_VST3 HOME="$work/home" PATH="$root/usr/bin:$PATH" orvane describe)
echo "$found" | grep -q "^bundle:     $root/usr/lib/vst3/Orvane.vst3$" || fail "the unpacked orvane did not find its bundle: $found"
env HOME="$work/home" PATH="$root/usr/bin:$PATH" orvane snapshot snapshot.png --seconds 0.2 > /dev/null \
    || fail "the unpacked orvane snapshot failed"
[ -s snapshot.png ] || fail "the unpacked orvane snapshot wrote nothing"

# The unpacked orvane is the package's version, and so is its manual page, which names every
# command and every option that the commands' help lists; the unpacked completion offers them.
[ "$("$root/usr/bin/orvane" --version)" = "orvane $version" ] || fail "orvane --version: $("$root/usr/bin/orvane" --version)"
manual=$(zcat "$root/usr/share/man/man1/orvane.1.gz")
echo "$manual" | head -n 1 | grep -qF "\"orvane $version\"" || fail "the manual page is not of version $version"
for command in $("$root/usr/bin/orvane" --help | sed -n 's/^  orvane \([a-z]*\).*/\1/p'); do
    echo "$manual" | grep -q "^\.B orvane $command\( \|$\)" || fail "the manual page's synopsis lacks orvane $command"
    echo "$manual" | grep -q "^\.B $command\( \|$\)" || fail "the manual page does not describe orvane $command"
    for option in $("$root/usr/bin/orvane" help "$command" | sed '/^$/q' | grep -oE '(^|[^A-Za-z0-9-])--?[a-z]([a-z-]*[a-z])?' \
                    | grep -oE -- '--?[a-z]([a-z-]*[a-z])?' | sort -u); do
        echo "$manual" | grep -qF -- "$(echo "$option" | sed 's/-/\\-/g')" || fail "the manual page lacks orvane $command $option"
    done
done
bash "$(dirname "$0")/../tools/CheckBashCompletion.sh" "$root/usr/bin/orvane" "$root/usr/share/bash-completion/completions/orvane" > /dev/null \
    || fail "the unpacked bash completion does not complete orvane"

# An LV2 host scanning the unpacked lib/lv2 finds the plug-in by its URI.
if command -v lv2ls > /dev/null; then
    env LV2_PATH="$root/usr/lib/lv2" lv2ls | grep -qx "https://kestova.example/plugins/orvane" \
        || fail "lv2ls does not find the plug-in in the unpacked lib/lv2"
fi

if command -v lintian > /dev/null; then
    # Warnings are shown; only errors fail.
    lintian --fail-on error --tag-display-limit 0 "$deb" || fail "lintian found errors"
else
    echo "lintian is not installed: package not linted"
fi
# A package for another architecture than this machine's: apt plans its install on an empty
# Debian 12 system of that architecture (an empty dpkg status, the archive's package lists), so
# every dependency, and theirs, must exist there. Simulated: nothing is installed.
if [ "$arch" != "$(dpkg --print-architecture)" ]; then
    : > "$work/empty-status"
    simulated=$(apt-get install --simulate --no-install-recommends -o Dir::State::status="$work/empty-status" \
        -o APT::Architecture="$arch" -o APT::Architectures::="$arch" "$deb" 2>&1) \
        || { echo "$simulated" >&2; fail "apt would not install the $arch package on an empty $arch system"; }
    echo "$simulated" | grep -q "^Inst orvane " || { echo "$simulated" >&2; fail "apt's plan does not install orvane"; }
    echo "apt would install it on an empty $arch system with $(echo "$simulated" | grep -c '^Inst ') packages:" \
        "$(echo "$simulated" | awk '/^Inst / { printf "%s ", $2 }')"
fi
echo "package checked"
