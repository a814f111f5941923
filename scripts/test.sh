#!/usr/bin/env bash
# Builds every configuration and runs every test: native (plain, with
# AddressSanitizer and UndefinedBehaviorSanitizer, with ThreadSanitizer) and
# the 32-bit Windows module under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

jobs=$(nproc)
status=0
for preset in native native-asan native-tsan win32; do
  echo "=== $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  if ! ctest --preset "$preset" -j "$jobs"; then
    status=1
  fi
done
exit $status
