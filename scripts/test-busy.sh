#!/usr/bin/env bash
# Runs the whole test suite of a built tree several times at once, each round a full
# `ctest -j$(nproc)`, the way a busy CI machine runs it; then prints every failure with its
# output and the load average seen, and exits non-zero when any test failed in any round.
#
#   scripts/test-busy.sh [-n ROUNDS] [BUILD_DIR] [-- CTEST_ARGS...]
#
# BUILD_DIR defaults to build-test (what scripts/test.sh builds), ROUNDS to 3. The rounds share
# the build tree, each has its own CTest folder, so only the tests themselves can collide: two
# copies of a test that use one fixed port, temporary path or folder fail here.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
rounds=3
build=""
ctest_args=()
while (($#)); do
  case "$1" in
    -n) rounds="${2:?-n needs a number}"; shift 2 ;;
    --) shift; ctest_args=("$@"); break ;;
    -h|--help) sed -n '2,10p' "$0"; exit 0 ;;
    *) build="$1"; shift ;;
  esac
done
[[ "$rounds" =~ ^[1-9][0-9]*$ ]] || { echo "test-busy: rounds must be a positive number" >&2; exit 2; }
build="${build:-$here/build-test}"
if [[ ! -f "$build/CTestTestfile.cmake" ]]; then
  echo "test-busy: $build is not a built test tree (no CTestTestfile.cmake)" >&2
  exit 2
fi
build="$(cd "$build" && pwd)"

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

work="$(mktemp -d "${TMPDIR:-/tmp}/quelt-busy.XXXXXX")"
sampler=""
pids=()
stop() {
  [[ -n "$sampler" ]] && kill "$sampler" 2>/dev/null || true
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
}
trap stop EXIT
trap 'exit 130' INT TERM

# The load average every five seconds while the rounds run.
(while :; do
  read -r one five fifteen _ </proc/loadavg
  echo "$(date +%T) $one $five $fifteen"
  sleep 5
done) >"$work/load" &
sampler=$!

# A CTest folder of its own (its Testing/ logs) that points at the tree's tests.
ctest_folder() {
  mkdir "$1"
  printf 'subdirs("%s")\n' "$build" >"$1/CTestTestfile.cmake"
}

# The test lists that gtest_discover_tests writes at the first ctest after a build: written
# once here, so that the rounds only read them.
ctest_folder "$work/list"
(cd "$work/list" && ctest -N >/dev/null)

started=$(date +%s)
for ((i = 1; i <= rounds; ++i)); do
  ctest_folder "$work/round$i"
  (cd "$work/round$i"
  rc=0
  ctest --output-on-failure -j"$(nproc)" "${ctest_args[@]}" >"$work/round$i.log" 2>&1 || rc=$?
  echo "$rc" >"$work/round$i.rc") &
  pids+=($!)
done
for pid in "${pids[@]}"; do wait "$pid" || true; done
pids=()
read -r one five fifteen _ </proc/loadavg
echo "$(date +%T) $one $five $fifteen" >>"$work/load"
kill "$sampler" 2>/dev/null || true
wait "$sampler" 2>/dev/null || true
sampler=""
elapsed=$(($(date +%s) - started))

failed_rounds=0
for ((i = 1; i <= rounds; ++i)); do
  log="$work/round$i.log"
  rc="$(cat "$work/round$i.rc" 2>/dev/null || echo "?")"
  summary="$(grep -E '^[0-9]+% tests passed' "$log" || echo "no summary (ctest ended early)")"
  echo "== round $i: $summary (ctest exit $rc)"
  [[ "$rc" == 0 ]] && continue
  failed_rounds=$((failed_rounds + 1))
  # A failed test's status line and the output CTest prints after it, up to the next line
  # about another test.
  awk '
    /^ *Start +[0-9]+: / || /^ *[0-9]+\/[0-9]+ Test +#[0-9]+: / { printing = 0 }
    /^ *[0-9]+\/[0-9]+ Test +#[0-9]+: / && !/ Passed / && !/Skipped/ && !/Not Run \(Disabled\)/ { printing = 1; print "---- " $0; next }
    /^[0-9]+% tests passed/ { printing = 0 }
    printing { print }
  ' "$log"
  sed -n '/^The following tests FAILED:/,$p' "$log"
done

echo "== $rounds rounds at once in ${elapsed}s; load average (1, 5, 15 min):"
if [[ -s "$work/load" ]]; then
  awk '{ if ($2 > max) { max = $2; at = $1 } } END { printf "   highest 1-min %s at %s\n", max, at }' "$work/load"
  tail -n 1 "$work/load" | awk '{ printf "   at the end %s %s %s\n", $2, $3, $4 }'
fi
echo "== logs: $work"
if ((failed_rounds)); then
  echo "test-busy: $failed_rounds of $rounds rounds had failures" >&2
  exit 1
fi
echo "test-busy: all $rounds rounds passed"
