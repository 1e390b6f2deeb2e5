#!/bin/sh
# The built images carry no debug information: the program at most 15 MiB with its debug
# information in PROGRAM.debug (named by a debug link), every other image (test programs,
# fixtures) under 30 MiB. Under Wine a start pays for every byte of an image.
#   image_check.sh OBJDUMP PROGRAM BINDIR
objdump=$1 program=$2 bindir=$3
status=0
fail() { echo "FAIL: $*"; status=1; }
size_of() { stat -c %s "$1"; }
sections() { "$objdump" -h "$1" | awk '$1 ~ /^[0-9]+$/ { print $2 }'; }

[ -f "$program" ] || { echo "FAIL: no program at $program"; exit 1; }
debug_sections=$(sections "$program" | grep '^\.debug_' | tr '\n' ' ')
[ -z "$debug_sections" ] || fail "$program carries debug sections: $debug_sections"
sections "$program" | grep -qx '\.gnu_debuglink' || fail "$program has no debug link"
[ "$(size_of "$program")" -le $((15 * 1024 * 1024)) ] || fail "$program is $(size_of "$program") bytes (at most 15 MiB)"
if [ -f "$program.debug" ]; then
    for s in .debug_info .debug_line; do
        sections "$program.debug" | grep -qx "$s" || fail "$program.debug has no $s"
    done
else
    fail "no debug file $program.debug"
fi

tests=0
for image in $(find "$bindir" -type f \( -iname '*.exe' -o -iname '*.dll' \) ! -path "$program" | sort); do
    case "$image" in *_test.exe) tests=$((tests + 1)) ;; esac
    debug_sections=$(sections "$image" | grep '^\.debug_' | tr '\n' ' ')
    [ -z "$debug_sections" ] || fail "$image carries debug sections: $debug_sections"
    [ "$(size_of "$image")" -lt $((30 * 1024 * 1024)) ] || fail "$image is $(size_of "$image") bytes (under 30 MiB)"
done
[ "$tests" -gt 0 ] || fail "no test programs in $bindir"
[ "$status" -eq 0 ] && echo "ok: $program $(size_of "$program") bytes; $tests test programs and the fixtures checked"
exit "$status"
