#!/usr/bin/env bash
# The self-updater's figures (bench/README.md, "Self-updater"): the native side of a 64 MiB
# installer, then the same installer fed through velmo_update_chunk from the panel page of the
# real program in the end-to-end harness (needs root, like the end-to-end runs).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${VELMO_BUILD_DIR:-$top/build}
bash "$top/tools/setup-deps.sh"
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMO_BUILD_BENCHMARKS=ON >/dev/null
cmake --build "$build" -j "$(( $(nproc) > 8 ? 8 : $(nproc) ))" --target velmo-trovella velmo_update_bench

cache() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
runner=()
[ "$(id -u)" -eq 0 ] || runner=(sudo)
"$build/bench/velmo_update_bench"
echo
"${runner[@]}" python3 "$top/tests/e2e/run_e2e.py" --run update-bench \
  --program "$build/src/main/velmo-trovella" --pages "$top/tests/e2e/pages" \
  --artifacts "$build/bench/artifacts" --origin "$(cache VELMO_PLATFORM_ORIGIN)" \
  --second-host "$(cache VELMO_SECOND_HOST)" --domain "$(cache VELMO_PLATFORM_DOMAIN)" | grep -v '^\[e2e\]'
