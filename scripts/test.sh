#!/usr/bin/env bash
# Builds every configuration and runs every test: native (plain, with
# AddressSanitizer and UndefinedBehaviorSanitizer, with ThreadSanitizer), the
# fuzzers for a bounded time each (FUZZ_SECONDS, default 60), and the 32-bit
# and 64-bit Windows modules under Wine. win32 comes before win64:
# the win64 tests register the win32 build's module beside their own.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

jobs=$(nproc)
status=0
run_preset() {
  echo "=== $1"
  cmake --preset "$1" >/dev/null
  cmake --build --preset "$1" -j "$jobs"
  if ! ctest --preset "$1" -j "$jobs"; then
    status=1
  fi
}
for preset in native native-asan native-tsan; do
  run_preset "$preset"
done
echo "=== fuzz"
if ! bash scripts/fuzz.sh; then
  status=1
fi
for preset in win32 win64; do
  run_preset "$preset"
done
exit $status
