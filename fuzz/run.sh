#!/usr/bin/env bash
# Runs each fuzz target for a while: run.sh BUILD_DIR SECONDS TARGET...
# The working corpus grows in BUILD_DIR/corpus/<target> (seeded from
# fuzz/corpus/<target>); an input that crashes or hangs is left in
# BUILD_DIR/artifacts/<target>/ and ends the run with a failure. Keep such an
# input in fuzz/regressions/<target>/ once it is fixed.
set -euo pipefail
build=$1
seconds=$2
shift 2
here=$(cd "$(dirname "$0")" && pwd)
status=0
for target in "$@"; do
  corpus=$build/corpus/$target
  artifacts=$build/artifacts/$target
  mkdir -p "$corpus" "$artifacts"
  seeds=()
  [ -d "$here/corpus/$target" ] && seeds+=("$here/corpus/$target")
  [ -d "$here/regressions/$target" ] && seeds+=("$here/regressions/$target")
  log=$build/fuzz-$target.log
  echo "fuzz: $target for ${seconds}s"
  if ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 UBSAN_OPTIONS=print_stacktrace=1 \
     "$build/fuzz_$target" "$corpus" "${seeds[@]}" \
       -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2560 -max_len=65536 \
       -print_final_stats=1 -artifact_prefix="$artifacts/" >"$log" 2>&1; then
    grep -E '^(Done|stat::number_of_executed_units|stat::peak_rss_mb)' "$log" | tr '\n' ' ' || true
    echo
  else
    status=1
    echo "fuzz: $target FAILED; the input is in $artifacts/, the log in $log" >&2
    grep -E 'ERROR|SUMMARY|Test unit written' "$log" | head -5 >&2 || true
  fi
done
exit $status
