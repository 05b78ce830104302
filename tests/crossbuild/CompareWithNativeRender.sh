#!/bin/sh
# The cross-built orvane and plug-in against a build of the same sources for this machine, on
# real recordings: both render the same stereo file through their own Orvane.vst3, and the two
# renders must agree within the tolerance (see tests/crossbuild/CMakeLists.txt for its reasons).
# The cross-built programs run under qemu.
# usage: CompareWithNativeRender.sh <comparer> <orvane> <Orvane.vst3> <native orvane> <native Orvane.vst3>
#                                   <scratch folder> <tolerance> <left.wav> <right.wav> [<left.wav> <right.wav> ...]
set -eu

comparer=$1
orvane=$2
bundle=$3
nativeOrvane=$4
nativeBundle=$5
work=$6
tolerance=$7
shift 7

rm -rf "$work"
mkdir -p "$work"
"$comparer" stereo "$work/input.wav" "$@"

echo "--- $(file -b "$orvane" | cut -d, -f1-2)"
"$orvane" render "$work/input.wav" --output "$work/cross.wav" --plugin "$bundle"
echo "--- $(file -b "$nativeOrvane" | cut -d, -f1-2)"
"$nativeOrvane" render "$work/input.wav" --output "$work/native.wav" --plugin "$nativeBundle"

echo "--- the native render against its input: the chain must have changed it"
status=0
"$comparer" compare "$work/input.wav" "$work/native.wav" 1e-3 || status=$?
if [ "$status" -ne 1 ]; then
    echo "FAILED: the render is not a processed version of its input (comparer exit $status)" >&2
    exit 1
fi

echo "--- the cross-built render against the native one"
"$comparer" compare "$work/native.wav" "$work/cross.wav" "$tolerance"
