#!/usr/bin/env bash
# Installs what the shell needs, builds it and runs it. Arguments go to quelt-desktop.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
bash "$here/scripts/setup.sh"
build="${QUELT_BUILD_DIR:-$here/build}"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUELT_BUILD_TESTS=OFF -DQUELT_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target quelt-desktop
exec "$build/app/quelt-desktop" "$@"
