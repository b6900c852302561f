#!/usr/bin/env bash
# The project's commands. Each installs what it needs first.
#   scripts/dev.sh example   Release build, then run the main example
#   scripts/dev.sh test      sanitizer build of every test, then ctest
#   scripts/dev.sh bench     Release build of the benchmarks, then run them (arguments go to
#                            each); `bench pg_trgm` runs the word indexes beside PostgreSQL's
#                            trigram index instead (bench/tera_auto_pg_trgm.sh)
#   scripts/dev.sh fuzz      sanitizer build of the fuzz targets, each run for
#                            PL_FUZZ_SECONDS (default 30) from its seeds in tests/fuzz/corpus
#   scripts/dev.sh corpus    rewrites the seeds of the fuzz targets
#   scripts/dev.sh tsan      ThreadSanitizer build of the test files that start threads
#                            (*thread*_test.cpp, one program), then runs it
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/setup.sh
jobs=${PL_JOBS:-$(nproc)}
what=${1:-test}
# The sanitizer build (clang, AddressSanitizer and UndefinedBehaviorSanitizer, libFuzzer's
# coverage in the kernel): the tests and the fuzz targets share it, so the kernel is compiled
# once for both. The targets given, or all.
san_build() {
  # A build folder configured with another compiler is configured afresh.
  if [ -f build/test/CMakeCache.txt ] && ! grep -q '^CMAKE_CXX_COMPILER:[A-Z]*=.*clang++' build/test/CMakeCache.txt; then
    rm -rf build/test/CMakeCache.txt build/test/CMakeFiles
  fi
  CC=clang CXX=clang++ cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug \
        -DPL_SANITIZE=ON -DPL_FUZZ=ON -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" >/dev/null
  cmake --build build/test -j "$jobs" ${1:+--target "$@"}
}
case "$what" in
  example)
    cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DPL_TESTS=OFF >/dev/null
    cmake --build build/release -j "$jobs" --target fuzzy_search session_search
    ./build/release/examples/fuzzy_search
    ./build/release/examples/session_search
    ;;
  test)
    san_build
    export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
    export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
    ctest --test-dir build/test -j "$jobs" --output-on-failure --timeout 900
    ;;
  bench)
    cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DPL_TESTS=OFF -DPL_BENCH=ON >/dev/null
    cmake --build build/release -j "$jobs"
    shift || true
    if [ "${1:-}" = pg_trgm ]; then
      exec bash bench/tera_auto_pg_trgm.sh build/release/bench/tera_auto_index_bench
    fi
    for b in build/release/bench/*_bench; do "$b" "$@"; done
    ;;
  fuzz)
    san_build fuzz_targets
    export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
    export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
    # One target per core at a time, each into its own log, printed when it ends.
    fuzz_one() {
      f=$1
      name=$(basename "$f")
      # New inputs go to the first directory, so the committed seeds stay as they are.
      dirs=("build/test/fuzz/corpus/$name")
      mkdir -p "${dirs[0]}"
      if [ -d "tests/fuzz/corpus/$name" ]; then dirs+=("tests/fuzz/corpus/$name"); fi
      rc=0
      "$f" -max_total_time="${PL_FUZZ_SECONDS:-30}" -rss_limit_mb=2048 -print_final_stats=1 \
           -artifact_prefix="build/test/fuzz/$name-" "${dirs[@]}" > "build/test/fuzz/$name.log" 2>&1 || rc=$?
      echo "== $name (exit $rc)"
      cat "build/test/fuzz/$name.log"
      if [ $rc -ne 0 ]; then echo "$name" >> build/test/fuzz/failed; fi
      return $rc
    }
    export -f fuzz_one
    mkdir -p build/test/fuzz
    rm -f build/test/fuzz/failed build/test/fuzz/*_fuzz-*
    rc=0
    printf '%s\n' build/test/tests/fuzz/*_fuzz | xargs -P "$jobs" -I{} bash -c 'fuzz_one {}' || rc=$?
    # A long log of the targets that passed can hide the one that failed: its report comes last.
    if [ -f build/test/fuzz/failed ]; then
      while read -r name; do
        # The start of the input that failed, then the report (last, so a cut log keeps it).
        for a in build/test/fuzz/"$name"-*; do
          [ -f "$a" ] || continue
          echo "== input $a ($(stat -c %s "$a") bytes)"
          head -c 512 "$a" | od -An -tx1 -v
        done
        echo "== failed: $name"
        grep -v -E '^(#[0-9]|INFO:|\s*"|stat::|\s*NEW_FUNC)' "build/test/fuzz/$name.log" | tail -n 60
      done < build/test/fuzz/failed
    fi
    exit $rc
    ;;
  tsan)
    cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DPL_TSAN=ON -DPL_EXAMPLES=OFF \
          -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" >/dev/null
    cmake --build build/tsan -j "$jobs" --target threads_tests
    export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:suppressions=$root/scripts/tsan.supp}
    # Not the cases that cancel a thread: the sanitizer does not follow pthread_cancel (the lock
    # the cancelled thread takes while it unwinds is not recorded), so everything it touches
    # afterwards reads as a race. The sanitizer build of `test` runs them.
    ./build/tsan/tests/threads_tests \
        --gtest_filter='-ThreadTest.KillCancelsARunningThread:PoolTest.DestroyingARunningWorkerCancelsIt'
    ;;
  corpus)
    san_build write_corpus
    rm -rf tests/fuzz/corpus/ace_wrap_fuzz tests/fuzz/corpus/ace_file_map_fuzz
    mkdir -p tests/fuzz/corpus/ace_wrap_fuzz tests/fuzz/corpus/ace_file_map_fuzz
    build/test/tests/fuzz/write_corpus tests/fuzz/corpus/ace_wrap_fuzz \
        tests/fuzz/corpus/ace_file_map_fuzz tests/fuzz/damaged
    ;;
  *)
    echo "usage: scripts/dev.sh example|test|bench|fuzz|corpus|tsan" >&2
    exit 2
    ;;
esac
