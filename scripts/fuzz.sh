#!/usr/bin/env bash
# Builds the fuzz targets with clang and libFuzzer (AddressSanitizer and UndefinedBehaviorSanitizer)
# and runs each for a while over a copy of its seed corpus. New inputs go to build-fuzz/corpus/;
# inputs that crash are written to build-fuzz/findings/<target>/.
#   bash scripts/fuzz.sh            every target, 60 s each
#   bash scripts/fuzz.sh 600 url_parser json_document
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-60}"
shift || true
bash "$here/scripts/setup.sh"
if ! command -v clang++ >/dev/null 2>&1; then
  apt-get install -y -qq --no-install-recommends clang >/dev/null
fi
build="${QUELT_FUZZ_BUILD_DIR:-$here/build-fuzz}"
# No debug information: clang 14 cannot emit it for some coroutine frames of the peer layer.
CC=clang CXX=clang++ cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=None -DCMAKE_CXX_FLAGS="-O1" \
  -DQUELT_FUZZ=ON -DQUELT_SANITIZE=ON -DQUELT_BUILD_TESTS=OFF -DQUELT_BUILD_BENCH=OFF >/dev/null
targets=("$@")
if [ "${#targets[@]}" -eq 0 ]; then
  for dir in "$here"/fuzz/corpus/*/; do targets+=("$(basename "$dir")"); done
fi
cmake --build "$build" -j"${QUELT_FUZZ_JOBS:-4}" --target "${targets[@]/#/fuzz_}"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
status=0
for t in "${targets[@]}"; do
  work="$build/corpus/$t"
  findings="$build/findings/$t"
  mkdir -p "$work" "$findings"
  echo "== $t for ${seconds}s"
  if ! "$build/fuzz/fuzz_$t" "$work" "$here/fuzz/corpus/$t" -max_total_time="$seconds" \
      -timeout=10 -rss_limit_mb=2048 -artifact_prefix="$findings/" -print_final_stats=1; then
    echo "!! $t found a fault: see $findings (add the input to fuzz/corpus/$t once fixed)"
    status=1
  fi
done
exit $status
