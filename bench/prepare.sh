#!/usr/bin/env bash
# Shared start of bench/run.sh and bench/growth.sh: installs the load tools and peer servers,
# builds vessard (release; the compiler's output goes to build/bench/build.log), then runs the
# driver named first (a script in bench/) with the other arguments.
set -euo pipefail
driver="$1"
shift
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
exec python3 "bench/$driver" "${built[@]}" "$@"
