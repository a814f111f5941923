#!/usr/bin/env bash
# The main job: builds the 32-bit and the 64-bit module with the demo host,
# then runs the host under Wine in a fresh private prefix.
#
#   scripts/demo.sh [win32|win64|both]     (default: win32)
#
# The 64-bit run takes a few seconds more: a new 64-bit prefix boots in about
# 8 s, a 32-bit one in about 5 s.
set -euo pipefail
cd "$(dirname "$0")/.."

case "${1:-win32}" in
win32 | win64) run=("${1:-win32}") ;;
both) run=(win32 win64) ;;
*) echo "usage: scripts/demo.sh [win32|win64|both]" >&2; exit 2 ;;
esac

bash scripts/install-deps.sh
for preset in win32 win64; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$(nproc)"
done
status=0
for preset in "${run[@]}"; do
  bash examples/run_demo.sh "build/$preset" || status=$?
done
exit $status
