#!/bin/sh
# Builds the C++ benchmarks (Release) and prints every speed figure as tables.
#   bench/cpp/run.sh [--only=load|gzip|build|query]
# Data: $TORVANE_DATA (default /work/shared/data). Build dir: $TORVANE_BENCH_BUILD
# (default build/bench). A synthetic file of 1000-taxon trees is generated into
# the build dir on first use.
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
build="${TORVANE_BENCH_BUILD:-$root/build/bench}"
data="${TORVANE_DATA:-/work/shared/data}"

generator=""
if command -v ninja >/dev/null 2>&1; then generator="-G Ninja"; fi
# shellcheck disable=SC2086
cmake -S "$root" -B "$build" $generator -DCMAKE_BUILD_TYPE=Release \
  -DTORVANE_BUILD_BENCHMARKS=ON -DTORVANE_BUILD_MODULE=OFF >/dev/null
cmake --build "$build" >/dev/null

synthetic="$build/synthetic-1000taxa-1000trees.tre"
if [ ! -f "$synthetic" ]; then
  "$build/bench/cpp/torvane_make_trees" "$synthetic.tmp" 1000 1000 20261220
  mv "$synthetic.tmp" "$synthetic"
fi

# One core, the same one every time, when the system lets us pin.
pin=""
if command -v taskset >/dev/null 2>&1 && taskset -c 2 true 2>/dev/null; then pin="taskset -c 2"; fi
echo "torvane C++ benchmarks at $(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo '?')" \
  "on $(grep -m1 'model name' /proc/cpuinfo 2>/dev/null | sed 's/.*: //')"
# shellcheck disable=SC2086
exec $pin "$build/bench/cpp/torvane_bench" "$@" "$data" "$synthetic"
