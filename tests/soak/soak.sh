#!/usr/bin/env bash
# Soak test: sustained load on 127.0.0.1 while the catalogue is rebuilt by SIGHUP every 50 ms.
#
#   tests/soak/soak.sh [SECONDS] [BINARY] [--keep-archives-open]
#                                  defaults: 30, build/release/src/app/vessard, off
#
# wrk hammers a stored member over keep-alive while checker threads fetch stored, gzip,
# raw deflate and inflated members and compare every byte. Every answer must be complete and
# byte-exact, or visibly short (fewer bytes than its Content-Length); any wrong byte fails.
# Prints request counts, descriptors and RSS before and after; fails on wrong bytes, a dead
# server, a descriptor leak, or RSS that grew after the first quarter of the run by more than
# half plus 16 MiB. With --keep-archives-open the server keeps archives open between requests
# (KeepArchivesOpen: true), and may end holding one descriptor per archive and worker loop more
# than at the start; more than that is a leak.
# Bounded in time; ends only the server it started, by its PID.
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds="${1:-30}"
binary="${2:-build/release/src/app/vessard}"
keep="${3:-}"
[ -z "$keep" ] || [ "$keep" = --keep-archives-open ] || { echo "unknown option $keep" >&2; exit 2; }
[ -x "$binary" ] || { echo "no binary at $binary (run scripts/build release)" >&2; exit 2; }

work="$(mktemp -d /tmp/vessard-soak-XXXXXX)"
server_pid=""
hup_pid=""
cleanup() {
  [ -n "$hup_pid" ] && kill "$hup_pid" 2>/dev/null || true
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  [ -n "$server_pid" ] && wait "$server_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

port="$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0))
print(s.getsockname()[1])')"
mkdir -p "$work/data"
python3 - "$work/data" <<'EOF'
import os, sys, zipfile
sys.path.insert(0, "tests/e2e")
from archives import write_pak as pak
out = sys.argv[1]
rnd = lambda n, seed: bytes((i * 2654435761 + seed) >> 7 & 255 for i in range(n))
pak(os.path.join(out, "pak0.pak"), [("small.bin", rnd(4096, 1)), ("large.bin", rnd(3 << 20, 2))])
pak(os.path.join(out, "pak1.pak"), [("other.bin", rnd(70000, 3))])
text = b"".join(b"soak line %d\n" % (i % 5000) for i in range(120000))
with zipfile.ZipFile(os.path.join(out, "packed.pkz"), "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("text.txt", text)
for i in range(20):  # more archives make each rebuild take longer
    pak(os.path.join(out, "filler%02d.pak" % i),
        [("f%d/%d" % (i, k), b"x" * 10) for k in range(500)])
EOF
cat >"$work/config.yaml" <<EOF
Listen: "127.0.0.1:$port"
KeepArchivesOpen: $([ -n "$keep" ] && echo true || echo false)
SearchPaths:
  - Match: "^/"
    Search: ["$work/data"]
EOF

"$binary" "$work/config.yaml" 2>"$work/stderr.log" &
server_pid=$!
for _ in $(seq 100); do
  curl -s -o /dev/null "http://127.0.0.1:$port/small.bin" && break
  sleep 0.1
done
kill -0 "$server_pid"
# Every event loop sets up its reactor at its first connection: warm them all before counting.
wrk -t2 -c32 -d1s "http://127.0.0.1:$port/small.bin" >/dev/null 2>&1

fds() { ls "/proc/$server_pid/fd" | wc -l; }
rss() { awk '/^VmRSS/ {print $2}' "/proc/$server_pid/status"; }
fds_before="$(fds)"
rss_before="$(rss)"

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

wrk -t2 -c32 -d"${seconds}s" "http://127.0.0.1:$port/small.bin" >"$work/wrk.log" 2>&1 &
wrk_pid=$!

cat >"$work/check.py" <<'EOF'
import http.client, os, random, struct, sys, threading, time, zipfile, zlib, gzip
data, port, seconds = sys.argv[1], int(sys.argv[2]), float(sys.argv[3])
def pak_members(path):
    raw = open(path, "rb").read()
    dirofs, dirlen = struct.unpack_from("<II", raw, 4)
    out = {}
    for i in range(dirofs, dirofs + dirlen, 64):
        name, pos, n = struct.unpack_from("<56sII", raw, i)
        out[name.rstrip(b"\0").decode()] = raw[pos:pos + n]
    return out
stored = {}
for p in ("pak0.pak", "pak1.pak"):
    stored.update(pak_members(os.path.join(data, p)))
with zipfile.ZipFile(os.path.join(data, "packed.pkz")) as z:
    plain = z.read("text.txt")
    info = z.getinfo("text.txt")
raw = open(os.path.join(data, "packed.pkz"), "rb").read()
h = info.header_offset
nl, xl = struct.unpack_from("<HH", raw, h + 26)
deflated = raw[h + 30 + nl + xl:h + 30 + nl + xl + info.compress_size]
cases = [("/small.bin", None, stored["small.bin"]), ("/large.bin", None, stored["large.bin"]),
         ("/other.bin", "gzip", stored["other.bin"]), ("/text.txt", "gzip", None),
         ("/text.txt", "deflate", deflated), ("/text.txt", None, plain)]
counts = {"complete": 0, "short": 0, "wrong": 0, "failed": 0}
lock = threading.Lock()
def worker(seed):
    rng = random.Random(seed)
    conn = None
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        path, enc, want = rng.choice(cases)
        try:
            if conn is None:
                conn = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
            conn.putrequest("GET", path, skip_accept_encoding=True)
            if enc:
                conn.putheader("Accept-Encoding", enc)
            conn.endheaders()
            resp = conn.getresponse()
            length = int(resp.getheader("Content-Length"))
            try:
                body = resp.read()
            except http.client.IncompleteRead as e:
                body = e.partial
            if resp.status != 200:
                kind = "wrong"
            elif len(body) < length:
                kind = "short"
                conn.close(); conn = None
            elif path == "/text.txt" and enc == "gzip":
                ok = body[:4] == b"\x1f\x8b\x08\x00" and gzip.decompress(body) == plain
                kind = "complete" if ok else "wrong"
            else:
                kind = "complete" if body == want else "wrong"
        except (OSError, http.client.HTTPException):
            kind = "failed"
            if conn:
                conn.close()
            conn = None
        with lock:
            counts[kind] += 1
threads = [threading.Thread(target=worker, args=(i,)) for i in range(8)]
for t in threads: t.start()
for t in threads: t.join()
print("checked answers: complete %(complete)d, short %(short)d, wrong %(wrong)d, "
      "failed %(failed)d" % counts)
sys.exit(1 if counts["wrong"] or counts["failed"] or not counts["complete"] else 0)
EOF
python3 "$work/check.py" "$work/data" "$port" "$seconds" &
check_pid=$!
# Memory once every buffer and thread arena has been touched, a quarter into the run.
sleep $(((seconds + 3) / 4))
rss_warm="$(rss)"
check_status=0
wait "$check_pid" || check_status=$?
wait "$wrk_pid" || true
wait "$hup_pid" || true
hup_pid=""

alive=yes
kill -0 "$server_pid" 2>/dev/null || alive=no
fds_allowed="$fds_before"
if [ -n "$keep" ]; then
  loops="$(python3 -c 'import os, sys; print(len(os.sched_getaffinity(int(sys.argv[1]))))' \
    "$server_pid")"  # one worker loop per CPU the server may run on
  fds_allowed=$((fds_before + $(ls "$work/data" | wc -l) * loops))
fi
fds_after="$(fds 2>/dev/null || echo -1)"
for _ in $(seq 100); do  # connections the load left behind close shortly after it stops
  [ "$fds_after" -le "$fds_allowed" ] && break
  sleep 0.1
  fds_after="$(fds 2>/dev/null || echo -1)"
done
rss_after="$(rss 2>/dev/null || echo -1)"

echo "rebuilds (SIGHUP sent): $(cat "$work/hups" 2>/dev/null || echo 0)"
grep -E "Requests/sec|requests in|Socket errors|Non-2xx" "$work/wrk.log" || true
echo "descriptors: before $fds_before, after $fds_after (at most $fds_allowed)"
echo "RSS KiB: idle $rss_before, under load $rss_warm, after $rss_after"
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
