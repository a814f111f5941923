#!/usr/bin/env bash
# The main job: builds the 32-bit and the 64-bit module with the demo host,
# then runs the host under Wine in a fresh private prefix: a synthetic camera
# through the Smart Tee into "Capture In" and "Preview In", a second source
# into "Recv In", a live progress line, the format reports, a closing table
# per pin, and one PNG snapshot per stream in snapshots/<arch>/.
#
#   scripts/demo.sh [win32|win64|both] [DEMO OPTIONS...]     (default: win32)
#
# Options after the architecture go to the demo host instead of the default
# snapshot folder, e.g. `scripts/demo.sh win64 --device --seconds 10`,
# `scripts/demo.sh win32 --pace` or `scripts/demo.sh win32 --file clip.avi --seek`;
# `scripts/demo.sh win32 --help` lists them. A new 64-bit prefix boots in
# about 8 s, a 32-bit one in about 5 s.
set -euo pipefail
cd "$(dirname "$0")/.."

case "${1:-win32}" in
win32 | win64) run=("${1:-win32}") ;;
both) run=(win32 win64) ;;
*) echo "usage: scripts/demo.sh [win32|win64|both] [demo options...]" >&2; exit 2 ;;
esac
shift || true

bash scripts/install-deps.sh
for preset in win32 win64; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$(nproc)"
done
status=0
for preset in "${run[@]}"; do
  if [ $# -gt 0 ]; then
    bash examples/run_demo.sh "build/$preset" "$@" || status=$?
  else
    mkdir -p "snapshots/$preset"
    bash examples/run_demo.sh "build/$preset" --snapshot "$PWD/snapshots/$preset" || status=$?
    echo "[demo] snapshots: $(ls "snapshots/$preset"/*.png 2>/dev/null | tr '\n' ' ')"
  fi
done
exit $status
