#!/usr/bin/env bash
# Builds the update engine's libFuzzer targets with clang under ASan and runs each for a given
# time, one after another. Usage: bench/fuzz.sh [seconds per target, default 600] [build dir]
# A crash leaves its input in <build dir>/fuzz-out/<target>/ and makes the script fail.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-600}"
build="${2:-$root/build-fuzz}"

if [ ! -f "$build/CMakeCache.txt" ]; then
  CC=clang-14 CXX=clang++-14 cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVANTREL_FUZZ=ON -DVANTREL_TESTS=OFF -DVANTREL_BUILD_FRONTEND=OFF >/dev/null
fi
cmake --build "$build" --target updater_fuzz

status=0
for target in version manifest uncompress; do
  out="$build/fuzz-out/$target"
  work="$out/corpus"
  mkdir -p "$work"
  cp -n "$root/updater/fuzz/corpus/$target/"* "$work/" 2>/dev/null || true
  echo "== fuzz_$target for ${seconds}s"
  if ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 \
    "$build/updater/fuzz/fuzz_$target" -max_total_time="$seconds" -rss_limit_mb=2048 \
      -timeout=30 -print_final_stats=1 -artifact_prefix="$out/" "$work" >"$out/log.txt" 2>&1; then
    echo "   clean"
  else
    echo "   FAILED: see $out/log.txt and the crash-* files beside it"
    status=1
  fi
  grep -E "^stat::(number_of_executed_units|peak_rss_mb|new_units_added)|cov: [0-9]+ ft: [0-9]+ corp" \
    "$out/log.txt" | tail -4 | sed 's/^/   /'
done
exit $status
