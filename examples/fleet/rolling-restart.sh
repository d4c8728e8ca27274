#!/usr/bin/env bash
# Restarts the replicas one after another without failing a request: SIGQUIT to one (it
# turns unhealthy, HAProxy stops sending it new connections, it finishes what it serves and
# exits), wait for its exit, start it again, wait until it is healthy and HAProxy has taken
# it back (RISE_WAIT, default 2s: two checks 500ms apart, with room), then the next.
# Each wait is bounded; a replica that does not come back stops the roll with status 1.
set -euo pipefail
cd "$(dirname "$0")"
rise_wait="${RISE_WAIT:-2}"

# A process that has exited but not been reaped yet counts as gone.
running() {
  [ -e "/proc/$1" ] && ! grep -q '^State:[[:space:]]*Z' "/proc/$1/status" 2>/dev/null
}

for n in ${REPLICAS:-1 2 3}; do
  pid="$(cat "run/replica$n.pid")"
  admin="$(sed -n 's/^AdminListen: *//p' "replica$n.yaml")"
  echo "replica $n: draining (pid $pid)"
  kill -QUIT "$pid"
  for _ in $(seq 600); do running "$pid" || break; sleep 0.1; done
  if running "$pid"; then echo "replica $n did not exit" >&2; exit 1; fi
  # A replica that ends at once (its port briefly held elsewhere) is started again, up to
  # five times.
  healthy=""
  for _ in 1 2 3 4 5; do
    ./start-replica.sh "$n"
    for _ in $(seq 300); do
      if curl -fsS --max-time 1 "http://$admin/healthz" >/dev/null 2>&1; then healthy=1; break; fi
      running "$(cat "run/replica$n.pid")" || break
      sleep 0.1
    done
    [ -n "$healthy" ] && break
    echo "replica $n ended at start: $(tail -n 1 "run/replica$n.log")" >&2
    sleep 1
  done
  if [ -z "$healthy" ]; then echo "replica $n did not become healthy" >&2; exit 1; fi
  echo "replica $n: serving again (pid $(cat "run/replica$n.pid"))"
  sleep "$rise_wait"
done
