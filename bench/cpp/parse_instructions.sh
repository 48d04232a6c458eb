#!/bin/sh
# Instructions per node that NewickParser::read spends on real files, in
# three dialects, for one or more builds side by side (e.g. an older commit's
# build directory and this one's), with a checksum of every array it read,
# which must agree between builds:
#   bench/cpp/parse_instructions.sh <build dir> [<build dir>...] -- <tree file>...
# Every build dir needs bench/cpp/torvane_parse_passes (TORVANE_BUILD_BENCHMARKS=ON).
set -eu
builds=""
while [ $# -gt 0 ] && [ "$1" != "--" ]; do
  builds="$builds $1"
  shift
done
if [ $# -lt 2 ] || [ -z "$builds" ]; then
  echo "usage: $0 <build dir> [<build dir>...] -- <tree file>..." >&2
  exit 2
fi
shift
passes="${TORVANE_PASSES:-3}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf "%-40s %-11s %-36s %14s %12s %s\n" "file" "dialect" "build" "read Ir" "Ir per node" "checksum"
for path in "$@"; do
  for dialect in plain quoted contracted; do
    for build in $builds; do
      valgrind --tool=callgrind --callgrind-out-file="$work/out" \
        "$build/bench/cpp/torvane_parse_passes" "$dialect" "$passes" "$path" >"$work/printed" 2>/dev/null
      callgrind_annotate --inclusive=yes "$work/out" 2>/dev/null >"$work/annotated"
      ir=$(grep 'sylvex::NewickParser::read(' "$work/annotated" | head -1 | awk '{gsub(",", "", $1); print $1}')
      nodes=$(awk '{print $4}' "$work/printed")
      printf "%-40s %-11s %-36s %14s %12s %s\n" "$(basename "$path")" "$dialect" \
        "$build" "$ir" \
        "$(awk -v i="$ir" -v n="$nodes" 'BEGIN {printf "%.2f", i / n}')" "$(awk '{print $6}' "$work/printed")"
    done
  done
done
