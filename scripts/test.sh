#!/usr/bin/env bash
# Builds everything with warnings, AddressSanitizer and UndefinedBehaviorSanitizer, then runs
# every test (C++ and page scripts) through CTest. Extra arguments go to ctest (e.g. -L chromium).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
bash "$here/scripts/setup.sh"
build="${QUELT_TEST_BUILD_DIR:-$here/build-test}"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DQUELT_SANITIZE=ON -DQUELT_TEST_BUILD=ON -DCMAKE_CXX_FLAGS="-O1" >/dev/null
cmake --build "$build" -j"$(nproc)"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
cd "$build"
ctest --output-on-failure -j"$(nproc)" "$@"
