#!/usr/bin/env bash
# How vessard's cost per request grows: catalogue size, Match expressions, idle connections,
# server CPUs. Usage: bash bench/growth.sh [bench/growth.py options]
# Installs the tools, builds vessard, then runs bench/growth.py, which prints the tables and
# saves them under build/bench/ (see bench/prepare.sh).
exec bash "$(dirname "$0")/prepare.sh" growth.py "$@"
