#!/usr/bin/env bash
# Benchmarks vessard beside nginx, h2o and lighttpd on this machine, in one run.
# Usage: bash bench/run.sh [--quick] [other bench/run.py options]
# Installs the load tools and peer servers, builds vessard, then runs bench/run.py, which
# prints the table and saves it under build/bench/ (see bench/prepare.sh).
exec bash "$(dirname "$0")/prepare.sh" run.py "$@"
