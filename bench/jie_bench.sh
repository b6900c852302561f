#!/bin/sh
# Times the Java face beside the direct kernel calls (bench/java/JieBench.java). Needs a
# Release build configured with -DPL_BENCH=ON, with the targets jie_bench_jar and
# jie_bench_direct built:
#   bench/jie_bench.sh <build dir> [word list ...]
# JIE_BENCH=sessions,combination,flex runs only the rows of the record layer, JIE_BENCH=threads
# those of threads recalling from one shared word index and from indexes of their own.
# Without word lists it reads the English and German lists of /usr/share/dict one after the other.
set -e
build=${1:?build directory}
shift
java=$(sed -n 's/^PL_JAVA_HOME:PATH=//p' "$build/CMakeCache.txt")/bin/java
exec "$java" ${JIE_BENCH:+-Djie.bench=$JIE_BENCH} \
  -Djava.library.path="$build/support/jie:$build/bench" \
  -cp "$build/jie.jar:$build/bench/jie_bench.jar" JieBench "$@"
