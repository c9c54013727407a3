#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test through ctest.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${VELMO_BUILD_DIR:-$top/build}
bash "$top/tools/setup-deps.sh"
bash "$top/tools/build.sh"
cd "$build"
ctest --output-on-failure -j "$(( $(nproc) > 8 ? 8 : $(nproc) ))" --timeout 600 "$@"
