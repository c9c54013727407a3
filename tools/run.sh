#!/usr/bin/env bash
# Installs what is missing, builds, and starts the program (arguments are passed on).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bash "$top/tools/setup-deps.sh"
bash "$top/tools/build.sh"
exec "${VELMO_BUILD_DIR:-$top/build}/src/main/velmo-trovella" "$@"
