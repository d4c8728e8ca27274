#!/usr/bin/env bash
# Soak test: sustained HTTP/1.1, HTTPS and HTTP/2 load on 127.0.0.1 while archives are renamed
# over and cut short under the clients, and the catalogue is rebuilt by SIGHUP every 50 ms.
#
#   tests/soak/soak.sh [SECONDS] [BINARY] [--keep-archives-open]
#                                  defaults: 30, build/release/src/app/vessard, off
#
# wrk (plain) and h2load (HTTP/2 over TLS) keep the server busy while tests/soak/soak_check.py
# replaces and truncates archives and checks every byte of the answers it fetches over all three
# protocols (its header says what counts as right). Prints descriptors and RSS every minute,
# then request counts; fails on a wrong or failed answer, a dead server, a descriptor leak, or
# RSS that grew after the first quarter of the run by more than half plus 16 MiB. With
# --keep-archives-open the server keeps archives open between requests (KeepArchivesOpen:
# true), and may end holding one descriptor per archive and worker loop more than at the start;
# more than that is a leak.
# Bounded in time; ends only the processes it started, by their PIDs.
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds="${1:-30}"
binary="${2:-build/release/src/app/vessard}"
keep="${3:-}"
[ -z "$keep" ] || [ "$keep" = --keep-archives-open ] || { echo "unknown option $keep" >&2; exit 2; }
[ -x "$binary" ] || { echo "no binary at $binary (run scripts/build release)" >&2; exit 2; }

work="$(mktemp -d /tmp/vessard-soak-XXXXXX)"
server_pid=""
helper_pids=()
cleanup() {
  for pid in "${helper_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  [ -n "$server_pid" ] && wait "$server_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0))
print(s.getsockname()[1])'
}
port="$(free_port)"
tls_port="$(free_port)"
python3 tests/soak/soak_check.py prepare "$work"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout "$work/key.pem" \
  -out "$work/cert.pem" -days 2 -subj /CN=127.0.0.1 2>/dev/null
cat >"$work/config.yaml" <<EOF
Listen: "127.0.0.1:$port"
ListenTLS: "127.0.0.1:$tls_port"
CertFile: "$work/cert.pem"
KeyFile: "$work/key.pem"
KeepArchivesOpen: $([ -n "$keep" ] && echo true || echo false)
SearchPaths:
  - Match: "^/"
    Search: ["$work/data", "$work/base"]
EOF

"$binary" "$work/config.yaml" 2>"$work/stderr.log" &
server_pid=$!
for _ in $(seq 100); do
  curl -s -o /dev/null "http://127.0.0.1:$port/small.bin" &&
    curl -sk -o /dev/null "https://127.0.0.1:$tls_port/small.bin" && break
  sleep 0.1
done
kill -0 "$server_pid"
# Every event loop sets up its reactor at its first connection: warm them all before counting.
wrk -t2 -c32 -d1s "http://127.0.0.1:$port/small.bin" >/dev/null 2>&1
h2load -c32 -n640 "https://127.0.0.1:$tls_port/small.bin" >/dev/null 2>&1 || true

fds() { ls "/proc/$server_pid/fd" | wc -l; }
rss() { awk '/^VmRSS/ {print $2}' "/proc/$server_pid/status"; }
fds_before="$(fds)"
rss_before="$(rss)"
echo "before the load: descriptors $fds_before, RSS $rss_before KiB"

# Rebuilds every 50 ms for the whole run.
(
  end=$((SECONDS + seconds))
  n=0
  while [ "$SECONDS" -lt "$end" ] && kill -HUP "$server_pid" 2>/dev/null; do
    n=$((n + 1))
    sleep 0.05
  done
  echo "$n" >"$work/hups"
) &
hup_pid=$!
helper_pids+=("$hup_pid")

wrk -t2 -c16 -d"${seconds}s" "http://127.0.0.1:$port/small.bin" >"$work/wrk.log" 2>&1 &
wrk_pid=$!
helper_pids+=("$wrk_pid")
h2load -t1 -c4 -m8 -D "$seconds" "https://127.0.0.1:$tls_port/small.bin" \
  "https://127.0.0.1:$tls_port/rot/a.bin" >"$work/h2load.log" 2>&1 &
h2load_pid=$!
helper_pids+=("$h2load_pid")

python3 tests/soak/soak_check.py run "$work" "$port" "$tls_port" "$server_pid" "$seconds" \
  >"$work/check.log" 2>&1 &
check_pid=$!
helper_pids+=("$check_pid")

# Descriptors and memory every minute; the RSS a quarter into the run, once every buffer and
# thread arena has been touched, is the baseline for growth.
rss_warm=""
start=$SECONDS
next_print=60
while kill -0 "$check_pid" 2>/dev/null; do
  sleep 5
  elapsed=$((SECONDS - start))
  kill -0 "$server_pid" 2>/dev/null || break
  [ -z "$rss_warm" ] && [ "$elapsed" -ge $(((seconds + 3) / 4)) ] && rss_warm="$(rss)"
  if [ "$elapsed" -ge "$next_print" ]; then
    echo "after ${elapsed}s: descriptors $(fds), RSS $(rss) KiB"
    next_print=$((next_print + 60))
  fi
done
[ -n "$rss_warm" ] || rss_warm="$(rss 2>/dev/null || echo 0)"
check_status=0
wait "$check_pid" || check_status=$?
wait "$wrk_pid" || true
wait "$h2load_pid" || true
wait "$hup_pid" || true
helper_pids=()

alive=yes
kill -0 "$server_pid" 2>/dev/null || alive=no
fds_allowed="$fds_before"
if [ -n "$keep" ]; then
  loops="$(python3 -c 'import os, sys; print(len(os.sched_getaffinity(int(sys.argv[1]))))' \
    "$server_pid")"  # one worker loop per CPU the server may run on
  fds_allowed=$((fds_before + $(ls "$work/data" "$work/base" | wc -l) * loops))
fi
fds_after="$(fds 2>/dev/null || echo -1)"
for _ in $(seq 100); do  # connections the load left behind close shortly after it stops
  [ "$fds_after" -le "$fds_allowed" ] && break
  sleep 0.1
  fds_after="$(fds 2>/dev/null || echo -1)"
done
rss_after="$(rss 2>/dev/null || echo -1)"

cat "$work/check.log"
echo "rebuilds (SIGHUP sent every 50 ms): $(cat "$work/hups" 2>/dev/null || echo 0)"
grep -E "Requests/sec|requests in|Socket errors|Non-2xx" "$work/wrk.log" | sed 's/^/wrk: /' || true
grep -E "^requests:|^status codes:" "$work/h2load.log" | sed 's/^/h2load: /' || true
echo "descriptors: before $fds_before, after $fds_after (at most $fds_allowed)"
echo "RSS KiB: idle $rss_before, a quarter in $rss_warm, after $rss_after"
echo "server alive: $alive"
{ grep -v "^$" "$work/stderr.log" || true; } | sort | uniq -c | sort -rn | head -5 |
  sed 's/^/stderr: /'

status=0
[ "$check_status" -eq 0 ] || { echo "FAIL: wrong or failed answers"; status=1; }
[ "$alive" = yes ] || { echo "FAIL: the server died"; status=1; }
[ "$fds_after" -le "$fds_allowed" ] || { echo "FAIL: descriptors leaked"; status=1; }
[ "$rss_after" -le $((rss_warm * 3 / 2 + 16384)) ] || { echo "FAIL: RSS grew"; status=1; }
[ "$status" -eq 0 ] && echo "soak passed"
exit "$status"
