#!/usr/bin/env bash
# Builds every configuration and runs every test: native (plain, with
# AddressSanitizer and UndefinedBehaviorSanitizer, with ThreadSanitizer), the
# fuzzers for a bounded time each (FUZZ_SECONDS, default 60), and the 32-bit
# and 64-bit Windows modules under Wine. win32 comes before win64: the win64
# tests register the win32 build's module beside their own.
#
# The fuzzers run side by side, and beside the other configurations, each
# for its own time; their report follows the others'. With four cores or
# more, the Windows configurations also run beside the native ones.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

jobs=$(nproc)
passed=0
failed=0
# Builds and tests one configuration; its status is its exit code.
run_preset() {
  echo "=== $1"
  cmake --preset "$1" >/dev/null
  cmake --build --preset "$1" -j "$jobs" && ctest --preset "$1" -j "$jobs"
}
count() {
  if (($1 == 0)); then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
  fi
}

mkdir -p build
fuzz_log=build/fuzz-run.log
bash scripts/fuzz.sh >"$fuzz_log" 2>&1 &
fuzz_pid=$!

# With cores to spare, the Windows modules build and run under Wine beside the
# native configurations, whose output comes first, as it happens: much of the
# Wine suites' time is spent waiting. Each Windows configuration's status is a
# line of its log, read once both have ended.
windows_log=build/windows-run.log
status_line='^=== status (win32|win64) [0-9]+$'
run_windows() {
  local preset status
  for preset in win32 win64; do
    status=0
    run_preset "$preset" || status=$?
    echo "=== status $preset $status"
  done
}
if ((jobs >= 4)); then
  run_windows >"$windows_log" 2>&1 &
  windows_pid=$!
fi

for preset in native native-asan native-tsan; do
  status=0
  run_preset "$preset" || status=$?
  count "$status"
done

if ((jobs >= 4)); then
  wait "$windows_pid" || true
  grep -v -E "$status_line" "$windows_log" || true
else
  run_windows 2>&1 | tee "$windows_log" | grep -v -E "$status_line" || true
fi
# A configuration whose status never came counts as failed.
reported=0
while read -r _ _ _ status; do
  count "$status"
  reported=$((reported + 1))
done < <(grep -E "$status_line" "$windows_log")
failed=$((failed + 2 - reported))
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
