#!/usr/bin/env bash
# Builds the program and the benchmarks, then prints the table of figures beside the floor
# program's (bench/README.md). Arguments are passed to bench/run_bench.py (--runs, --calls ...).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${VELMO_BUILD_DIR:-$top/build}
bash "$top/tools/setup-deps.sh"
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMO_BUILD_BENCHMARKS=ON >/dev/null
# The build's own output goes to a log, shown only when the build fails.
log="$build/bench-build.log"
targets=(velmo-trovella velmo_bench_floor velmo_bench_xprobe velmo_admission_bench url_bench)
if ! cmake --build "$build" -j "$(( $(nproc) > 8 ? 8 : $(nproc) ))" --target "${targets[@]}" >"$log" 2>&1; then
  cat "$log"
  exit 1
fi

cache() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
runner=()
[ "$(id -u)" -eq 0 ] || runner=(sudo)
# The URL parser's own benchmark (its figures and targets belong to the parser).
extra=()
if [ -x "$build/tests/url/url_bench" ]; then
  extra+=(--extra-bench "$build/tests/url/url_bench --table")
fi
"${runner[@]}" python3 "$top/bench/run_bench.py" \
  --program "$build/src/main/velmo-trovella" \
  --floor "$build/bench/velmo_bench_floor" \
  --xprobe "$build/bench/velmo_bench_xprobe" \
  --admission-bench "$build/bench/velmo_admission_bench" \
  --origin "$(cache VELMO_PLATFORM_ORIGIN)" \
  --second-host "$(cache VELMO_SECOND_HOST)" \
  --domain "$(cache VELMO_PLATFORM_DOMAIN)" \
  "${extra[@]}" "$@"
# The self-updater's own figures (64 MiB in 256 KiB and 1 MiB chunks), when it is built.
if [ -f "$top/bench/update_bench.sh" ]; then
  echo
  echo "Self-updater (bench/update_bench.sh):"
  bash "$top/bench/update_bench.sh" | grep -v '^\[ *[0-9]*%\]'
fi
