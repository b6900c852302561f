#!/usr/bin/env bash
# The project's commands. Each installs what it needs first.
#   scripts/dev.sh example   Release build, then run the main example
#   scripts/dev.sh test      sanitizer build of every test, then ctest
#   scripts/dev.sh bench     Release build of the benchmarks, then run them (arguments go to
#                            each); `bench pg_trgm` runs the word indexes and the session's
#                            record search beside PostgreSQL's trigram index instead
#                            (bench/tera_auto_pg_trgm.sh, bench/dare_session_pg_trgm.sh;
#                            PL_SESSION_RECORDS=5000000 for the large base), `bench faces` the
#                            session dialogue per face (bench/conformance_bench.sh, in the
#                            Release tree with the tests)
#   scripts/dev.sh fuzz      sanitizer build of the fuzz targets, each run for
#                            PL_FUZZ_SECONDS (default 30) from its seeds in tests/fuzz/corpus
#   scripts/dev.sh corpus    rewrites the seeds of the fuzz targets
#   scripts/dev.sh tsan      ThreadSanitizer build (g++) of the test files that start threads
#                            (*thread*_test.cpp, one program), then runs it
#   scripts/dev.sh gcc       g++ Release build of every test (build/gcc), then ctest
#   scripts/dev.sh times     the time of each phase (build tree, fuzzing, test run) of the
#                            commands since the last `times reset`
# The trees CI builds (clang's sanitizer tree, tsan, gcc) treat warnings as errors (PL_WERROR).
# The sanitizer build of `test`, `fuzz` and `corpus` uses clang when it is there; PL_COMPILER=gcc
# (or a machine without clang) builds and runs the tests with g++ in build/test-gcc instead, the
# same sanitizers without the fuzz targets, which need clang's libFuzzer.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
what=${1:-test}
compiler=${PL_COMPILER:-clang}
case "$what" in
  fuzz|corpus) compiler=clang ;;
  gcc|tsan) compiler=gcc ;;
esac
if [ "$compiler" = gcc ]; then
  PL_WITHOUT_CLANG=1 bash scripts/setup.sh
else
  bash scripts/setup.sh
  if ! command -v clang++ >/dev/null; then
    case "$what" in
      fuzz|corpus) echo "dev.sh: $what needs clang (libFuzzer)" >&2; exit 2 ;;
    esac
    compiler=gcc
  fi
fi
jobs=${PL_JOBS:-$(nproc)}
# ctest runs one entry more than there are jobs: the entries spend about a fifth of their time
# waiting, not computing (the start-ups of the JVMs and of Spark, Python's children), which on
# two cores left that share of them idle.
test_jobs=$((jobs + 1))
# The tests read and print UTF-8, and Tcl's and Java's channels follow the locale: a machine with
# no UTF-8 locale (a bare root with no LANG) runs everything under C.UTF-8, which libc always has.
if [ "$(locale charmap 2>/dev/null)" != UTF-8 ]; then
  export LC_ALL=C.UTF-8
fi
# Line tables are what the sanitizers' reports need; full debug information made the sanitizer
# trees' objects several times larger and their compilation a fifth slower.
debug_flags=${PL_DEBUG_FLAGS:--O1 -g1}
# Each phase's seconds, one "<phase> <seconds>" line each (scripts/dev.sh times prints them).
times_file=build/phase-times
phase() {
  local name=$1 start rc=0
  shift
  start=$(date +%s)
  "$@" || rc=$?
  mkdir -p build
  echo "$name $(($(date +%s) - start))" >> "$times_file"
  echo "== $name: $(($(date +%s) - start)) s (exit $rc)"
  return $rc
}
# Configure quietly: the output goes to <dir>/configure.log and is shown when configure fails.
configure() {
  local dir=$1
  shift
  mkdir -p "$dir"
  if ! cmake -S . -B "$dir" -G Ninja "$@" > "$dir/configure.log" 2>&1; then
    cat "$dir/configure.log" >&2
    echo "dev.sh: configure of $dir failed (log above, kept in $dir/configure.log)" >&2
    return 1
  fi
}
# The closing lines: each face built (and with what) or skipped and why, from configure.
faces() {
  local dir=$1 done=$2
  [ -f "$dir/faces.txt" ] || return 0
  echo "== faces ($dir)"
  sed -e "s/: built/: $done/" -e 's/^/  /' "$dir/faces.txt"
}
# A build folder configured with another compiler is configured afresh.
configure_fresh() {
  local dir=$1 compiler_pattern=$2
  if [ -f "$dir/CMakeCache.txt" ] && ! grep -q "^CMAKE_CXX_COMPILER:[A-Z]*=.*$compiler_pattern" "$dir/CMakeCache.txt"; then
    rm -rf "$dir/CMakeCache.txt" "$dir/CMakeFiles"
  fi
}
# The sanitizer build (AddressSanitizer and UndefinedBehaviorSanitizer; with clang, libFuzzer's
# coverage in the kernel too): the tests and the fuzz targets share it, so the kernel is
# compiled once for both. The targets given, or all.
if [ "$compiler" = gcc ]; then
  san_dir=build/test-gcc
else
  san_dir=build/test
fi
san_build() {
  if [ "$compiler" = gcc ]; then
    configure_fresh "$san_dir" 'g++'
    CC=gcc CXX=g++ configure "$san_dir" -DCMAKE_BUILD_TYPE=Debug \
          -DPL_SANITIZE=ON -DCMAKE_CXX_FLAGS_DEBUG="$debug_flags" || return
  else
    configure_fresh "$san_dir" 'clang++'
    CC=clang CXX=clang++ configure "$san_dir" -DCMAKE_BUILD_TYPE=Debug \
          -DPL_SANITIZE=ON -DPL_FUZZ=ON -DPL_WERROR=ON -DCMAKE_CXX_FLAGS_DEBUG="$debug_flags" || return
  fi
  cmake --build "$san_dir" -j "$jobs" ${1:+--target "$@"}
}
case "$what" in
  example)
    # Everything of the Release tree (the kernel, the faces, the examples), so that
    # `cmake --install build/release` installs from it as it stands.
    configure build/release -DCMAKE_BUILD_TYPE=Release -DPL_TESTS=OFF
    cmake --build build/release -j "$jobs"
    ./build/release/examples/fuzzy_search
    ./build/release/examples/session_search
    faces build/release built
    ;;
  test)
    phase "sanitizer build ($compiler, tests)" san_build
    export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
    export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
    # The face lines close the output whatever the outcome: a failed entry leaves them too.
    rc=0
    phase "ctest ($compiler sanitizers)" ctest --test-dir "$san_dir" -j "$test_jobs" --output-on-failure --timeout 900 || rc=$?
    faces "$san_dir" "built and tested"
    exit $rc
    ;;
  bench)
    configure build/release -DCMAKE_BUILD_TYPE=Release -DPL_TESTS=OFF -DPL_BENCH=ON
    cmake --build build/release -j "$jobs"
    shift || true
    case "${1:-}" in
      pg_trgm)
        bash bench/tera_auto_pg_trgm.sh build/release/bench/tera_auto_index_bench
        exec bash bench/dare_session_pg_trgm.sh build/release/bench/dare_session_bench
        ;;
      faces)
        PL_JOBS=$jobs exec bash bench/conformance_bench.sh build/release
        ;;
    esac
    for b in build/release/bench/*_bench; do "$b" "$@"; done
    # The Python module's threads on one base, when the module is built.
    if ninja -C build/release -t targets all 2>/dev/null | grep -q '^plpie_threads_bench:'; then
      cmake --build build/release --target plpie_threads_bench
    fi
    ;;
  fuzz)
    phase "sanitizer build (clang, fuzz targets)" san_build fuzz_targets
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
    phase fuzzing bash -c 'printf "%s\n" build/test/tests/fuzz/*_fuzz | xargs -P "$1" -I{} bash -c "fuzz_one {}"' _ "$jobs" || rc=$?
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
    # g++ here, so that CI builds and runs tests with both compilers (the sanitizer tree is clang's).
    tsan_build() {
      configure_fresh build/tsan 'g++'
      CC=gcc CXX=g++ configure build/tsan -DCMAKE_BUILD_TYPE=Debug -DPL_TSAN=ON -DPL_WERROR=ON \
            -DPL_EXAMPLES=OFF -DCMAKE_CXX_FLAGS_DEBUG="$debug_flags" || return
      cmake --build build/tsan -j "$jobs" --target threads_tests
    }
    phase "ThreadSanitizer build (g++)" tsan_build
    export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:suppressions=$root/scripts/tsan.supp}
    # Not the cases that cancel a thread: the sanitizer does not follow pthread_cancel (the lock
    # the cancelled thread takes while it unwinds is not recorded), so everything it touches
    # afterwards reads as a race. The sanitizer build of `test` runs them.
    phase "ThreadSanitizer run (g++)" ./build/tsan/tests/threads_tests \
        --gtest_filter='-ThreadTest.KillCancelsARunningThread:PoolTest.DestroyingARunningWorkerCancelsIt'
    ;;
  gcc)
    # Every test with g++ in Release, the compiler and build type a Debian user gets, so that an
    # answer that differs between the compilers fails; the test sources are compiled unoptimised.
    gcc_build() {
      configure_fresh build/gcc 'g++'
      CC=gcc CXX=g++ configure build/gcc -DCMAKE_BUILD_TYPE=Release -DPL_TESTS_UNOPTIMISED=ON \
            -DPL_WERROR=ON || return
      cmake --build build/gcc -j "$jobs"
    }
    phase "g++ Release build (tests)" gcc_build
    rc=0
    phase "ctest (g++ Release)" ctest --test-dir build/gcc -j "$test_jobs" --output-on-failure --timeout 900 || rc=$?
    faces build/gcc "built and tested"
    exit $rc
    ;;
  corpus)
    san_build write_corpus
    rm -rf tests/fuzz/corpus/ace_wrap_fuzz tests/fuzz/corpus/ace_file_map_fuzz
    mkdir -p tests/fuzz/corpus/ace_wrap_fuzz tests/fuzz/corpus/ace_file_map_fuzz
    build/test/tests/fuzz/write_corpus tests/fuzz/corpus/ace_wrap_fuzz \
        tests/fuzz/corpus/ace_file_map_fuzz tests/fuzz/damaged
    ;;
  times)
    if [ "${2:-}" = reset ]; then
      rm -f "$times_file"
      exit 0
    fi
    [ -f "$times_file" ] || exit 0
    awk '{ s = $NF; $NF = ""; total += s; printf "  %-44s %5d s  %3d:%02d\n", $0, s, s / 60, s % 60 }
         END { printf "  %-44s %5d s  %3d:%02d\n", "total", total, total / 60, total % 60 }' "$times_file"
    ;;
  *)
    echo "usage: scripts/dev.sh example|test|gcc|bench|fuzz|corpus|tsan|times [reset]" >&2
    exit 2
    ;;
esac
