#!/usr/bin/env bash
# Runs the demo host under Wine in a fresh private prefix: registers the
# module with `regsvr32 /s`, then shows what a host sees of it.
#
#   examples/run_demo.sh [BUILD_DIR]     (default: build/win32)
#
# Build first: cmake --preset win32 && cmake --build build/win32
set -u
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=${1:-$root/build/win32}

module=$build/server/tarvelin.ax
host=$build/examples/demo_host.exe
for f in "$module" "$host"; do
    if [ ! -f "$f" ]; then
        echo "run_demo.sh: $f not found; build with: cmake --preset win32 && cmake --build build/win32" >&2
        exit 1
    fi
done
exec bash "$root/tests/wine/run_wine_test.sh" --register "$module" "$host"
