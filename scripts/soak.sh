#!/usr/bin/env bash
# Soaks the real module under Wine for as long as asked: builds the module and
# the soak host (tests/wine/soak_host.cpp) for one architecture, runs it in a
# private prefix through the Wine test driver, and prints its figures (rounds,
# cycles, units pushed, accepted and delivered per pin, private bytes and
# handles at the start and the end) and its verdicts.
#
#   scripts/soak.sh [--seconds S | --rounds N] [--arch win32|win64] [--seed N]
#                   [--build DIR] [--verbose]
#
# Defaults: --seconds 60, --arch win32, --seed 1, the build in
# build/soak-<arch> (configured on first use). The host's whole output is kept
# in <build>/soak.log. The exit code is the host's: 0 when every check passed.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() { sed -n '2,13p' "$0" | sed 's/^# \{0,1\}//'; }

seconds=
rounds=
arch=win32
seed=1
build=
verbose=
while [ $# -gt 0 ]; do
  case "$1" in
  --seconds) seconds=${2:?--seconds needs a number}; shift 2 ;;
  --rounds) rounds=${2:?--rounds needs a number}; shift 2 ;;
  --arch) arch=${2:?--arch needs win32 or win64}; shift 2 ;;
  --seed) seed=${2:?--seed needs a number}; shift 2 ;;
  --build) build=${2:?--build needs a folder}; shift 2 ;;
  --verbose) verbose=--verbose; shift ;;
  -h | --help) usage; exit 0 ;;
  *) echo "soak.sh: unknown argument $1" >&2; usage >&2; exit 2 ;;
  esac
done
case "$arch" in
win32) toolchain=cmake/i686-w64-mingw32.cmake ;;
win64) toolchain=cmake/x86_64-w64-mingw32.cmake ;;
*) echo "soak.sh: --arch is win32 or win64, not $arch" >&2; exit 2 ;;
esac
if [ -n "$seconds" ] && [ -n "$rounds" ]; then
  echo "soak.sh: give --seconds or --rounds, not both" >&2
  exit 2
fi
[ -n "$seconds$rounds" ] || seconds=60
build=${build:-build/soak-$arch}

bash scripts/install-deps.sh
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$PWD/$toolchain" -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
# Only what the soak needs: other targets (the demo) need not build.
cmake --build "$build" --target tarvelin soak_host

# The driver's time limit for the host: the soak's own length and room to spare.
if [ -n "$seconds" ]; then
  length=(--seconds "$seconds")
  limit=$((${seconds%.*} + 300))
else
  length=(--rounds "$rounds")
  limit=$((rounds / 2 + 300))
fi
log=$build/soak.log
echo "soak: ${length[*]} on $arch (seed $seed); the host's output goes to $log"

# Wine's output goes to the driver's files and from there to the log, never
# through a pipe (tests/wine/run_wine_test.sh).
set +e
TARVELIN_WINE_TIMEOUT=$limit bash tests/wine/run_wine_test.sh --arch "$arch" --register \
  "$build/server/tarvelin.ax" "$build/tests/wine/soak_host.exe" "${length[@]}" --seed "$seed" $verbose \
  >"$log" 2>&1
rc=$?
set -e

if [ $rc -ne 0 ]; then
  echo "--- failed checks (first 40)"
  grep -E '^FAIL' "$log" | head -n 40 || true
  if ! grep -q '^== figures' "$log"; then
    echo "--- end of the log"
    tail -n 30 "$log"
  fi
fi
sed -n '/^== figures/,$p' "$log"
echo "soak: exit $rc"
exit $rc
