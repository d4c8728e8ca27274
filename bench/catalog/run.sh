#!/usr/bin/env bash
# Builds the catalogue benchmark in release mode, generates its archives under
# build/bench-catalog/data (about 600 MB, kept between runs), and prints the figures:
# indexing a PAK of 44,096 entries and a ZIP of 200,000 entries (beside unzip -Z1 and
# Python's zipfile listing the same ZIP), a rebuild over 100 such PAKs, and a rebuild over
# 100 ZIPs of 20,000 entries beside the floor of one positioned read per local header.
# All archives are in the page cache when measured.
set -euo pipefail
cd "$(dirname "$0")/../.."
out=build/bench-catalog
cmake -S . -B "$out" -DCMAKE_BUILD_TYPE=Release -DVESSARD_TESTS=ON >/dev/null
cmake --build "$out" -j "$(nproc)" --target vessard_catalog vessard_test_support >/dev/null
libs=()
for l in catalog member_index archive config text log base; do
  libs+=("$(find "$out/src" -name "libvessard_$l.a" | head -n 1)")
done
g++ -std=c++20 -O2 -DNDEBUG -Isrc -I. bench/catalog/catalog_bench.cc tests/support/archive_builders.cc \
  "${libs[@]}" $(pkg-config --libs re2 yaml-0.1) -pthread -o "$out/catalog_bench"
bench="$out/catalog_bench"

data="$out/data"
mkdir -p "$data/pak1" "$data/zip1" "$data/pak100" "$data/zip100"
[ -f "$data/pak1/pak0.pak" ] || "$bench" make-pak "$data/pak1/pak0.pak" 44096
[ -f "$data/zip1/big.pkz" ] || "$bench" make-zip "$data/zip1/big.pkz" 200000
for i in $(seq 0 99); do
  [ -f "$data/pak100/pak$i.pak" ] || cp "$data/pak1/pak0.pak" "$data/pak100/pak$i.pak"
  [ -f "$data/zip100/z$i.pkz" ] || "$bench" make-zip "$data/zip100/z$i.pkz" 20000
done

echo "== one archive"
"$bench" pak "$data/pak1/pak0.pak"
"$bench" zip "$data/zip1/big.pkz"
# The same with the allocator keeping freed memory: the difference is the cost of faulting
# in fresh pages for every scan.
echo -n "allocator keeping freed memory: "
GLIBC_TUNABLES=glibc.malloc.mmap_threshold=1000000000:glibc.malloc.trim_threshold=1000000000 \
  "$bench" zip "$data/zip1/big.pkz"
# The peers list the same ZIP in processes of their own: median wall time of 7, peak RSS.
python3 - "$data/zip1/big.pkz" <<'PY'
import resource, statistics, subprocess, sys, time
zip_path = sys.argv[1]
peers = {
    "unzip -Z1": ["unzip", "-Z1", zip_path],
    "python zipfile": ["python3", "-c",
                       "import sys, zipfile; print(len(zipfile.ZipFile(sys.argv[1]).infolist()))",
                       zip_path],
}
for name, cmd in peers.items():
    times = []
    for _ in range(7):
        start = time.monotonic()
        subprocess.run(cmd, stdout=subprocess.DEVNULL, check=True)
        times.append(time.monotonic() - start)
    rss = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss // 1024
    print("%s: 200000 entries, median %.1f ms of 7, %.2f M entries/s, peak RSS (so far) %d MiB"
          % (name, statistics.median(times) * 1e3, 0.2 / statistics.median(times), rss))
PY
echo "== whole catalogue rebuilds"
"$bench" rebuild "$data/pak100"
"$bench" rebuild "$data/zip100"
"$bench" header-floor "$data/zip100"
