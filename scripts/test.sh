#!/usr/bin/env bash
# Builds every configuration and runs every test: native (plain, with
# AddressSanitizer and UndefinedBehaviorSanitizer, with ThreadSanitizer), the
# fuzzers for a bounded time each (FUZZ_SECONDS, default 60), and the 32-bit
# and 64-bit Windows modules under Wine. win32 comes before win64: the win64
# tests register the win32 build's module beside their own.
#
# The fuzzers run side by side, and beside the other configurations, each
# for its own time; their report follows the others'.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

jobs=$(nproc)
passed=0
failed=0
run_preset() {
  echo "=== $1"
  cmake --preset "$1" >/dev/null
  if cmake --build --preset "$1" -j "$jobs" && ctest --preset "$1" -j "$jobs"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
  fi
}

mkdir -p build
fuzz_log=build/fuzz-run.log
bash scripts/fuzz.sh >"$fuzz_log" 2>&1 &
fuzz_pid=$!

for preset in native native-asan native-tsan win32 win64; do
  run_preset "$preset"
done

echo "=== fuzz"
if wait "$fuzz_pid"; then
  passed=$((passed + 1))
else
  failed=$((failed + 1))
fi
cat "$fuzz_log"
# One line for the whole run: each configuration and the fuzzers count once.
echo
echo "suites: $passed passed, $failed failed"
((failed == 0))
