#!/usr/bin/env bash
# Runs the page tests (every tests/page/*.test.mjs, or the files given as arguments) in parallel:
# TARVOK_PAGE_WORKERS workers (default: one per core, at least one), each with a Wine environment
# of its own (prefix copy, X display, HOME; scripts/wine-env.sh), so the programs of two workers
# share no single-instance id, configuration folder, registry or clipboard. Each worker takes the
# next file from one queue (the longest of the last run first) and runs it with `node --test`.
#
# A file's whole output is printed when it ends (so two files' lines never mix); at the end come
# the files that failed and one summary line. Exits non-zero when any test failed or any file did
# not run. TARVOK_EXE_UNIX names the program (default: its test build, build/bin/Tarvok-test.exe,
# which carries the tests' stand-ins; tests/standins).
set -uo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${TARVOK_BUILD_DIR:-$here/build}"
export TARVOK_EXE_UNIX="${TARVOK_EXE_UNIX:-$build/bin/Tarvok-test.exe}"
times_file="$build/page-test-times.txt"  # "seconds file" lines of the last run, for the order

if [ $# -gt 0 ]; then
  given=("$@")
else
  given=("$here"/tests/page/*.test.mjs)
fi
[ -e "${given[0]}" ] || { echo "page-tests: no page-test files" >&2; exit 1; }

# Longest first, by the last run's times; a file without a time (new) goes first of all.
mapfile -t files < <(
  for f in "${given[@]}"; do
    f="$(cd "$(dirname "$f")" && pwd)/$(basename "$f")"
    t=$(awk -v f="$f" '$2 == f { print $1 }' "$times_file" 2>/dev/null | tail -n1)
    echo "${t:-999999} $f"
  done | sort -k1,1nr | cut -d' ' -f2-
)
count=${#files[@]}

workers="${TARVOK_PAGE_WORKERS:-$(nproc)}"
[[ "$workers" =~ ^[0-9]+$ ]] && [ "$workers" -ge 1 ] || workers=1
[ "$workers" -gt "$count" ] && workers=$count

out="$(mktemp -d /tmp/tarvok-pages.XXXXXX)"
echo 0 >"$out/next"

# The next file's number from the queue (count when it is empty).
take() {
  (
    flock 9
    local i
    i=$(cat "$out/next")
    echo $((i + 1)) >"$out/next"
    echo "$i"
  ) 9>"$out/queue.lock"
}

# The test counts a node --test output closes with (its default reporter: spec or tap).
counted() { # log kind: "pass" or "fail"
  grep -aoE "^(ℹ|#) $2 [0-9]+$" "$1" | tail -n1 | awk '{ print $3 }'
}

worker() { # number
  local w=$1
  (
    . "$here/scripts/wine-env.sh"
    unset TARVOK_KEEP_DISPLAY TARVOK_RUN_DIR TARVOK_XVFB_PID
    trap tarvok_wine_down EXIT
    if ! tarvok_wine_up >"$out/worker$w.log" 2>&1; then
      echo "page-tests: worker $w: the Wine environment did not start" >&2
      cat "$out/worker$w.log" >&2
      exit 1
    fi
    # The program writes its logs into "tmp" beside its own folder, and tests read them there: each
    # worker runs it from a folder of links of its own (Wine takes the program's folder from the
    # path it was started by), with the build's generated files beside it as in the build.
    local program
    program="$(dirname "$(dirname "$TARVOK_EXE_UNIX")")"
    mkdir -p "$out/program$w"
    cp -as "$(dirname "$TARVOK_EXE_UNIX")" "$out/program$w/bin"
    [ -d "$program/gen" ] && ln -s "$program/gen" "$out/program$w/gen"
    [ -d "$program/gen-roots" ] && ln -s "$program/gen-roots" "$out/program$w/gen-roots"
    export TARVOK_EXE_UNIX="$out/program$w/bin/$(basename "$TARVOK_EXE_UNIX")"
    local i f start rc
    while i=$(take) && [ "$i" -lt "$count" ]; do
      f=${files[$i]}
      start=$SECONDS
      (cd "$here/frontend" && node --test --test-concurrency=1 "$f") </dev/null >"$out/$i.log" 2>&1
      rc=$?
      # A failed file's output ends with the last lines of the program's own logs (the worker's
      # programs write them into "tmp" beside their folder), for what the test could not see.
      if [ "$rc" -ne 0 ]; then
        local diag
        for diag in "$out/program$w/tmp/cv_diag.log" "$out/program$w/tmp/cv_cmd_diag.log"; do
          [ -f "$diag" ] || continue
          echo "-- the last lines of $(basename "$diag") (worker $w)"
          tail -n 60 "$diag"
        done >>"$out/$i.log" 2>/dev/null
      fi
      echo "$rc $((SECONDS - start))" >"$out/$i.status"
      (
        flock 9
        echo "== $(basename "$f") (worker $w, $((SECONDS - start)) s, exit $rc)"
        cat "$out/$i.log"
      ) 9>"$out/print.lock"
    done
  )
}

echo "page tests: $count files, $workers workers"
pids=()
for w in $(seq 1 "$workers"); do
  worker "$w" &
  pids+=($!)
done
for p in "${pids[@]}"; do wait "$p"; done

status=0
passed=0
failed=0
failed_files=()
: >"$out/times"
for i in "${!files[@]}"; do
  f=${files[$i]}
  if [ ! -f "$out/$i.status" ]; then
    failed_files+=("$(basename "$f") (did not run)")
    status=1
    continue
  fi
  read -r rc secs <"$out/$i.status"
  # (a status the worker could not write in full, a full disk say, counts as a failure)
  [[ "${rc:-}" =~ ^[0-9]+$ ]] || rc=1
  [[ "${secs:-}" =~ ^[0-9]+$ ]] || secs=0
  echo "$secs $f" >>"$out/times"
  p=$(counted "$out/$i.log" pass)
  n=$(counted "$out/$i.log" fail)
  passed=$((passed + ${p:-0}))
  failed=$((failed + ${n:-0}))
  if [ "$rc" -ne 0 ]; then
    status=1
    # A file that ended badly without a failed test (a crash, a hang) counts as one failure.
    [ "${n:-0}" -gt 0 ] || failed=$((failed + 1))
    failed_files+=("$(basename "$f")")
  fi
done
# Files this run did not take keep their times from before (a run of a few files keeps the order
# of the whole set).
if [ -f "$times_file" ]; then
  awk 'NR == FNR { ran[$2] = 1; next } !($2 in ran)' "$out/times" "$times_file" >>"$out/times"
fi
[ -d "$build" ] && cp "$out/times" "$times_file"
rm -rf "$out"

if [ ${#failed_files[@]} -gt 0 ]; then
  echo "== page-test files that failed (their output is above):"
  printf '  %s\n' "${failed_files[@]}"
fi
echo "pages: $passed passed, $failed failed"
exit $status
