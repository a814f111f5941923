#!/usr/bin/env bash
# Runs the demo host under Wine in a fresh private prefix of the build's
# architecture (32-bit or 64-bit, read from the module's PE header): registers
# the module with `regsvr32 /s`, then shows what a host sees of it.
#
#   examples/run_demo.sh [BUILD_DIR [DEMO OPTIONS...]]
#       BUILD_DIR: build/win32 (default) or build/win64; the options go to
#       demo_host.exe (demo_host.exe --help lists them)
#
# Build first: cmake --preset win32 && cmake --build --preset win32 (or win64)
set -u
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=${1:-$root/build/win32}
shift || true

module=$build/server/tarvelin.ax
host=$build/examples/demo_host.exe
for f in "$module" "$host"; do
    if [ ! -f "$f" ]; then
        echo "run_demo.sh: $f not found; build with: cmake --preset win32 && cmake --build --preset win32" >&2
        exit 1
    fi
done

# The PE header's machine field: at the offset stored at 0x3c, after "PE\0\0".
le() { od -An -t u"$2" -j "$1" -N "$2" "$module" | tr -d ' '; }
pe=$(le 60 4)
case $(le $((pe + 4)) 2) in
332) arch=win32 ;;   # 0x014c, i386
34404) arch=win64 ;; # 0x8664, x86-64
*) echo "run_demo.sh: $module is not a 32-bit or 64-bit x86 module" >&2; exit 1 ;;
esac
echo "[demo] $arch module: $module"
exec bash "$root/tests/wine/run_wine_test.sh" --arch "$arch" --register "$module" "$host" "$@"
