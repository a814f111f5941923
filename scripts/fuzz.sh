#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan + UBSan, in build/fuzz) and fuzzes
# each for a bounded time over its seed corpus (tests/fuzz/corpus/<target>/),
# all targets side by side, each for its own time, then prints a summary.
# Fails when any target finds something.
#
#   bash scripts/fuzz.sh                      # about 60 s per target
#   bash scripts/fuzz.sh -t 600               # 10 minutes each (or FUZZ_SECONDS=600)
#   bash scripts/fuzz.sh streaming_fuzzer     # only the targets named
#
# Inputs that the fuzzer adds are kept in build/fuzz/fuzz-corpus/<target>/,
# outside the repository, so that a later run goes on from there; findings
# are written to build/fuzz/fuzz-findings/<target>/ with the command that
# replays them. FUZZ_ARGS passes further libFuzzer options (e.g. -jobs=4);
# FUZZ_BUILD_DIR moves the build.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
seconds=${FUZZ_SECONDS:-60}
build=${FUZZ_BUILD_DIR:-$root/build/fuzz}
all_targets=(acceptance_fuzzer streaming_fuzzer concurrency_fuzzer planar_copy_fuzzer bgr24_to_yuy2_fuzzer)
targets=()

usage() {
  sed -n '2,15p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'
  exit "${1:-0}"
}

while (($#)); do
  case "$1" in
    -t | --time)
      [[ $# -ge 2 && $2 =~ ^[0-9]+$ ]] || usage 2
      seconds=$2
      shift 2
      ;;
    -h | --help) usage 0 ;;
    -*) usage 2 ;;
    *)
      [[ " ${all_targets[*]} " == *" $1 "* ]] || { echo "fuzz.sh: no target $1 (${all_targets[*]})" >&2; exit 2; }
      targets+=("$1")
      shift
      ;;
  esac
done
((${#targets[@]})) || targets=("${all_targets[@]}")

for tool in clang clang++ cmake ninja; do
  command -v "$tool" >/dev/null || { echo "fuzz.sh: $tool is needed (bash scripts/install-deps.sh)" >&2; exit 2; }
done

echo "== configuring and building $build"
mkdir -p "$build"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARVELIN_FUZZ=ON >"$build/configure.log" 2>&1 ||
  { cat "$build/configure.log" >&2; exit 1; }
cmake --build "$build" --target "${targets[@]}"

export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}

# One target's run; its log is read once every target has ended.
fuzz_one() {
  local target=$1
  local binary=$build/tests/fuzz/$target
  local seeds=$root/tests/fuzz/corpus/$target
  local work=$build/fuzz-corpus/$target
  local findings=$build/fuzz-findings/$target
  local log=$build/fuzz-logs/$target.log
  mkdir -p "$work" "$findings" "$(dirname "$log")"
  echo "== $target: ${seconds} s over $(find "$seeds" -type f | wc -l) seeds and $(find "$work" -type f | wc -l) kept inputs"
  # shellcheck disable=SC2086 # FUZZ_ARGS is a list of options
  "$binary" -max_total_time="$seconds" -timeout=60 -rss_limit_mb=4096 -print_final_stats=1 \
    -artifact_prefix="$findings/" ${FUZZ_ARGS:-} "$work" "$seeds" >"$log" 2>&1
}

pids=()
for target in "${targets[@]}"; do
  fuzz_one "$target" &
  pids+=($!)
done

summary=()
failed=0
for i in "${!targets[@]}"; do
  target=${targets[$i]}
  binary=$build/tests/fuzz/$target
  work=$build/fuzz-corpus/$target
  log=$build/fuzz-logs/$target.log
  status=0
  wait "${pids[$i]}" || status=$?

  stat() { sed -n "s/^stat::$1: *//p" "$log" | tail -1 || true; }
  runs=$(stat number_of_executed_units)
  rate=$(stat average_exec_per_sec)
  added=$(stat new_units_added)
  rss=$(stat peak_rss_mb)
  coverage=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | cut -d' ' -f2 || true)
  corpus_files=$(find "$work" -type f | wc -l)
  corpus_bytes=$(find "$work" -type f -printf '%s\n' | awk '{s += $1} END {print s + 0}')
  artifact=$(sed -n 's/.*Test unit written to \(.*\)$/\1/p' "$log" | tail -1)
  if ((status == 0)); then
    result=ok
  else
    result=FINDING
    failed=1
    echo "-- $target found something (exit $status); the report:"
    grep -E '^\*\*\*|ERROR:|SUMMARY:|runtime error' "$log" | head -20 || true
    [[ -n $artifact ]] && echo "-- replay: $binary $artifact"
    echo "-- full log: $log"
  fi
  summary+=("$(printf '%-22s %-8s %10s %9s %8s %12s %7s %7s' "$target" "$result" "${runs:-?}" "${rate:-?}" \
    "$corpus_files" "$corpus_bytes" "${coverage:-?}" "${rss:-?}")")
done

echo
echo "== summary (${seconds} s per target)"
printf '%-22s %-8s %10s %9s %8s %12s %7s %7s\n' target result executions "exec/s" "corpus" "corpus B" cov "rss MB"
printf '%s\n' "${summary[@]}"
exit "$failed"
