#!/bin/sh
# Instructions and time per tree of the whole-file tallies, for one or more
# builds side by side (e.g. an older commit's build directory and this one's):
#   bench/cpp/tally_instructions.sh <names file> <build dir> [<build dir>...]
# Each line of the names file is a tree file and five taxon names. For each
# file and build: callgrind's instruction count of tally_single_quintet and
# tally_single_quartet over a fixed number of passes, per tree, then the best
# time per tree of a native run (pinned to one core when taskset can).
# Every build dir needs bench/cpp/torvane_tally_passes (TORVANE_BUILD_BENCHMARKS=ON).
set -eu
if [ $# -lt 2 ]; then
  echo "usage: $0 <names file> <build dir> [<build dir>...]" >&2
  exit 2
fi
names=$1
shift
passes="${TORVANE_PASSES:-20}"
timed_passes="${TORVANE_TIMED_PASSES:-2000}"
pin=""
if command -v taskset >/dev/null 2>&1 && taskset -c 2 true 2>/dev/null; then pin="taskset -c 2"; fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf "%-44s %-28s %12s %12s %10s %10s %s\n" "file" "build" "quintet Ir" "quartet Ir" "quintet ns" "quartet ns" "checksums"
while read -r path n0 n1 n2 n3 n4; do
  [ -n "$path" ] || continue
  for build in "$@"; do
    binary="$build/bench/cpp/torvane_tally_passes"
    valgrind --tool=callgrind --callgrind-out-file="$work/out" \
      --toggle-collect='torvane::tally_single_quintet*' --toggle-collect='torvane::tally_single_quartet*' \
      "$binary" "$path" "$passes" "$n0" "$n1" "$n2" "$n3" "$n4" >"$work/counted" 2>/dev/null
    # shellcheck disable=SC2086
    $pin "$binary" "$path" "$timed_passes" "$n0" "$n1" "$n2" "$n3" "$n4" >"$work/timed"
    callgrind_annotate --inclusive=yes "$work/out" 2>/dev/null >"$work/annotated"
    trees=$(awk '/^quintet/ {print $3}' "$work/timed")
    ir() { grep "torvane::tally_single_$1" "$work/annotated" | awk -v t="$trees" -v p="$passes" '{gsub(",", "", $1); printf "%.1f", $1 / (t * p)}'; }
    ns() { awk -v k="$1" '$1 == k {print $9}' "$work/timed"; }
    sums=$(awk '{printf "%s ", $7}' "$work/timed")
    printf "%-44s %-28s %12s %12s %10s %10s %s\n" "$(basename "$path")" "$(basename "$(dirname "$build")")/$(basename "$build")" \
      "$(ir quintet)" "$(ir quartet)" "$(ns quintet)" "$(ns quartet)" "$sums"
  done
done <"$names"
