#!/usr/bin/env bash
# Benchmarks vessard beside nginx, h2o and lighttpd on this machine, in one run.
# Usage: bash bench/run.sh [--quick] [other bench/run.py options]
# Installs the load tools and peer servers, builds vessard (release; the compiler's output goes
# to build/bench/build.log), then runs bench/run.py, which prints the table and saves it under
# build/bench/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps --bench
mkdir -p build/bench
log=build/bench/build.log
built=()
echo "bench: building vessard (release), log in $log" >&2
if ! bash scripts/build release >"$log" 2>&1; then
  # The benchmark needs only the server: a failing test target must not stop it.
  echo "bench: the full release build failed (see $log); building only the server" >&2
  if ! cmake --build build/release -j "$(nproc)" --target vessard >>"$log" 2>&1; then
    echo "bench: the server did not build either; vessard's columns will say so" >&2
    built=(--build-failed)
  fi
fi
exec python3 bench/run.py "${built[@]}" "$@"
