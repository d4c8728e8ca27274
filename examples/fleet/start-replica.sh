#!/usr/bin/env bash
# Starts replica N (1, 2 or 3) from replicaN.yaml in the background, in this directory.
# Its pid goes to run/replicaN.pid and its standard error (access log included) is appended
# to run/replicaN.log. VESSARD names the binary (default: vessard on PATH).
set -euo pipefail
cd "$(dirname "$0")"
n="${1:?usage: start-replica.sh N}"
mkdir -p run
"${VESSARD:-vessard}" "replica$n.yaml" </dev/null 2>>"run/replica$n.log" >/dev/null &
echo $! >"run/replica$n.pid"
