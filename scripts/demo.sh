#!/usr/bin/env bash
# The main job: builds the 32-bit module and the demo host, then runs the
# host under Wine in a fresh private prefix.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake --preset win32 >/dev/null
cmake --build --preset win32 -j "$(nproc)"
exec bash examples/run_demo.sh build/win32
