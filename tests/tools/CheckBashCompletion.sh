#!/bin/bash
# Checks orvane's bash completion as bash runs it on <Tab>: the commands, each command's options
# (exactly those its help lists, so that neither drifts from the other), the values of --bits,
# files where a file goes.
# usage: CheckBashCompletion.sh <orvane> <completion script>
set -eu

orvane=$(readlink -f "$1")
source "$2"

fail() {
    echo "FAILED: $*" >&2
    exit 1
}

# What <Tab> offers after the words given (the last one being completed).
complete_words() {
    COMP_WORDS=(orvane "$@")
    COMP_CWORD=$(($# ))
    COMPREPLY=()
    _orvane
    printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ' | sed 's/ $//'
}

expect() {
    local wanted=$1
    shift
    local got
    got=$(complete_words "$@")
    [ "$got" = "$wanted" ] || fail "orvane $* <Tab> offers '$got', not '$wanted'"
}

expect "analyze" an
expect "render" re
expect "--help --version" --
expect "analyze bench describe editor help plot render snapshot version" help ""
expect "analyze" help an
expect "--bits --block --bypass" render --b
expect "16 24 32" render in.wav --bits ""
expect "response" plot r
expect "" render --level ""

# Files where a file goes.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
touch "$scratch/song.flac" "$scratch/notes.txt"
cd "$scratch"
expect "song.flac" render so
expect "song.flac" analyze s
expect "notes.txt" render song.flac --report-data no

# Every command's options: the completion offers what the synopsis of `orvane help <command>`
# lists (its lines up to the first empty one).
for command in describe render analyze plot bench snapshot editor; do
    documented=$("$orvane" help "$command" | sed '/^$/q' | grep -oE '(^|[^A-Za-z0-9-])--?[a-z]([a-z-]*[a-z])?' \
        | grep -oE -- '--?[a-z]([a-z-]*[a-z])?' | sort -u | tr '\n' ' ' | sed 's/ $//')
    offered=$(complete_words "$command" - | tr ' ' '\n' | grep -vx -- '--help' | sort -u | tr '\n' ' ' | sed 's/ $//')
    [ "$documented" = "$offered" ] || fail "orvane $command: the help lists '$documented', the completion offers '$offered'"
    echo "$command: $offered"
done
echo "bash completion checked"
