#!/usr/bin/env bash
# Installs what a fresh Debian machine lacks for the native, Windows and Wine builds.
# Idempotent: when everything is present it only checks and returns.
set -euo pipefail

need=()
have_pkg() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }

# The cross compilers and Wine for both module architectures: wine32 runs the
# 32-bit module (and the 32-bit side of a 64-bit prefix), wine64 the 64-bit one.
# Wine 8's file source and AVI splitter sit on GStreamer: its base and good
# plug-ins for each architecture of a Wine prefix (i386 for the 32-bit one).
# clang with its sanitizer and libFuzzer run times for the fuzzers; python3
# for the demo's snapshot check. libyuv and swscale are the benchmarks' speed
# peers, matplotlib draws their chart.
for p in cmake ninja-build g++ libgtest-dev libgmock-dev libbenchmark-dev libyuv-dev libswscale-dev \
         clang libclang-rt-14-dev python3 python3-matplotlib \
         g++-mingw-w64-i686 g++-mingw-w64-x86-64 wine wine32:i386 wine64 \
         gstreamer1.0-plugins-base gstreamer1.0-plugins-good \
         gstreamer1.0-plugins-base:i386 gstreamer1.0-plugins-good:i386; do
  have_pkg "$p" || need+=("$p")
done

if [ ${#need[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"

if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $SUDO dpkg --add-architecture i386
fi
export DEBIAN_FRONTEND=noninteractive
# Wait for an automatic apt run on a freshly booted machine rather than fail.
$SUDO apt-get -o DPkg::Lock::Timeout=300 update -qq
# Quiet unless it fails (debconf notes go to stderr even with -qq).
log=$(mktemp)
if ! $SUDO apt-get -o DPkg::Lock::Timeout=300 install -y -qq --no-install-recommends "${need[@]}" >"$log" 2>&1; then
  cat "$log" >&2
  rm -f "$log"
  exit 1
fi
rm -f "$log"
