#!/usr/bin/env bash
# Builds every configuration and runs every test: native (plain, with
# AddressSanitizer and UndefinedBehaviorSanitizer, with ThreadSanitizer) and
# the 32-bit and 64-bit Windows modules under Wine. win32 comes before win64:
# the win64 tests register the win32 build's module beside their own.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

jobs=$(nproc)
status=0
for preset in native native-asan native-tsan win32 win64; do
  echo "=== $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  if ! ctest --preset "$preset" -j "$jobs"; then
    status=1
  fi
done
exit $status
