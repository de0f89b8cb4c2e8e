#!/usr/bin/env bash
# Builds the fuzz targets with clang (-m32, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) in build/fuzz and runs each for a bounded time.
#
#   fuzz/run.sh [seconds]     seconds per target, 45 by default
#
# Each target starts from its seed corpus in fuzz/corpus/<target>/; what a run
# finds beyond the seeds goes to build/fuzz/corpus/<target>/ (not committed),
# and an input that breaks a property or crashes is written to
# build/fuzz/findings/ and fails the script. Needs clang and the i386
# compiler-rt (Debian: clang, libclang-rt-14-dev).
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
SECONDS_PER_TARGET=${1:-45}
BUILD=build/fuzz
TARGETS=(fuzz_address_list fuzz_command_line fuzz_log_open fuzz_snaplog_reader fuzz_tag_file
         fuzz_serve_request fuzz_source_pattern fuzz_http_head fuzz_feed_parser fuzz_pg_target
         fuzz_spill fuzz_sources_file fuzz_service_args)
JOBS=$(nproc 2>/dev/null || echo 2)

# A Debug build (no link-time optimisation, whose bitcode objects the fuzz
# targets could not take in) optimised by hand.
FLAGS="-m32 -O1 -fsanitize=fuzzer-no-link"

echo "== building the fuzz targets in $BUILD"
cmake -S . -B "$BUILD" \
  -DCMAKE_TOOLCHAIN_FILE=cmake/linux-i686.cmake \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_C_FLAGS=$FLAGS" "-DCMAKE_CXX_FLAGS=$FLAGS" \
  -DSNAPREC_SANITIZE=ON -DSNAPREC_BUILD_TESTS=OFF -DSNAPREC_BUILD_FUZZ=ON >/dev/null
cmake --build "$BUILD" -j"$JOBS" --target "${TARGETS[@]}"

mkdir -p "$BUILD/findings"
# The module and the host print through stdio; only the fuzzer's lines matter.
# AddressSanitizer holds freed memory back in a quarantine to catch late uses;
# its default 256 MB makes a long run's memory climb to twice that although
# nothing leaks, so it is kept small (8 MB still catches a use right after a
# free). Options given in ASAN_OPTIONS come after it and win.
export ASAN_OPTIONS="quarantine_size_mb=8:${ASAN_OPTIONS:-abort_on_error=0:detect_leaks=1}"
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
failed=0
for target in "${TARGETS[@]}"; do
  # Absolute paths: the targets work in a directory of their own.
  corpus="$ROOT/$BUILD/corpus/$target"
  mkdir -p "$corpus"
  log="$BUILD/$target.log"
  echo "== $target: $SECONDS_PER_TARGET s"
  if "$BUILD/bin/$target" -max_total_time="$SECONDS_PER_TARGET" -timeout=10 -rss_limit_mb=2048 \
       -print_final_stats=1 -artifact_prefix="$ROOT/$BUILD/findings/$target-" \
       "$corpus" "$ROOT/fuzz/corpus/$target" >"$log" 2>&1; then
    execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 || true)
    echo "   ${execs:-?} executions, $cov"
  else
    failed=1
    echo "   FAILED: see $log and $BUILD/findings/" >&2
    grep -E 'property failed|ERROR: (AddressSanitizer|libFuzzer)|runtime error' -A3 "$log" | head -20 >&2 || true
  fi
done
exit "$failed"
