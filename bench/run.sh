#!/usr/bin/env bash
# Benchmarks vessard beside nginx, h2o and lighttpd on this machine, in one run.
# Usage: bash bench/run.sh [--quick] [other bench/run.py options]
# Installs the load tools and peer servers, builds vessard (release), then runs bench/run.py,
# which prints the table and saves it under build/bench/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps --bench
built=()
if ! bash scripts/build release; then
  echo "bench: the release build failed; vessard's columns will say so" >&2
  built=(--build-failed)
fi
exec python3 bench/run.py "${built[@]}" "$@"
