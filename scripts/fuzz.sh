#!/usr/bin/env bash
# Builds the libFuzzer targets in fuzz/ with clang (fuzzer, ASan, UBSan) and
# runs each for the given number of seconds (default 60). Each run starts by
# replaying the checked-in corpus (fuzz/corpus/<target>), so every input that
# once failed and was kept there is a regression test; new inputs go to a
# scratch corpus under build/fuzz, never into the source tree. A failing
# input is written to build/fuzz/artifacts/ and fails the run.
#   scripts/fuzz.sh [seconds-per-target] [target...]
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/common.sh
root=$PWD
seconds=${1:-60}
shift || true
build=$root/build/fuzz
targets=("$@")
((${#targets[@]})) || targets=(newick_loader lca_queries branch_length batch_tallies gzip weighted_quartets quartet_tests
  table_rows distinct_rows)

# The clang to build with: clang++ if there is one, else the newest
# clang++-NN on PATH, else Debian's default clang, installed.
find_clang() {
  if command -v clang++ >/dev/null 2>&1; then
    echo clang++
    return
  fi
  compgen -c clang++- | grep -E '^clang\+\+-[0-9]+$' | sort -u -t- -k2,2n | tail -n 1 || true
}
cxx=$(find_clang)
if [ -z "$cxx" ]; then
  ensure_debian_packages clang
  cxx=clang++
fi
clang_major=$(echo __clang_major__ | "$cxx" -E -P -x c++ - | tr -d '[:space:]')
[[ $clang_major =~ ^[0-9]+$ ]] || { echo "cannot tell the version of $cxx" >&2; exit 1; }

# Whether this clang links a fuzz target with ASan and UBSan: Debian ships
# those runtimes apart from the compiler, as libclang-rt-<major>-dev.
links_fuzz_target() {
  local dir status=0
  dir=$(mktemp -d)
  echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }' \
    >"$dir/target.cpp"
  "$cxx" -fsanitize=fuzzer,address,undefined "$dir/target.cpp" -o "$dir/target" >/dev/null 2>&1 || status=1
  rm -rf "$dir"
  return $status
}
if ! links_fuzz_target; then
  ensure_debian_packages "libclang-rt-$clang_major-dev"
  links_fuzz_target || {
    echo "$cxx (clang $clang_major) cannot link -fsanitize=fuzzer,address,undefined" >&2
    exit 1
  }
fi

# zlib for the gzip target, which checks our decoder against it.
ensure_debian_packages zlib1g-dev
ensure_cmake_and_ninja

step "building the fuzz targets with $cxx (clang $clang_major)"
# The libraries get coverage and sanitizers through TORVANE_SANITIZE; the
# targets add libFuzzer's main (fuzz/CMakeLists.txt).
CXX=$(command -v "$cxx") cmake -S "$root/fuzz" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTORVANE_SANITIZE=fuzzer-no-link,address,undefined >/dev/null
cmake --build "$build"

export ASAN_OPTIONS=detect_leaks=1:halt_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
mkdir -p "$build/artifacts"

# One target's run; its report goes to build/fuzz/<target>.log. -max_len
# bounds the trees; the loader target pads lines past its 8 KiB read buffer
# by itself.
fuzz_target() {
  local target=$1 scratch=$build/corpus/$1
  mkdir -p "$scratch"
  "$build/fuzz_$target" -dict="$root/fuzz/newick.dict" -max_len=4096 -timeout=20 -rss_limit_mb=4096 \
    -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$build/artifacts/$target-" \
    "$scratch" "$root/fuzz/corpus/$target" >"$build/$target.log" 2>&1
}

# libFuzzer runs on one core, so the targets run side by side, one per core
# and at most one per 4 GB of memory (each may grow to -rss_limit_mb): every
# target still gets its whole time on a core of its own.
cores=$(nproc)
memory_gb=$(awk '/^MemTotal:/ { print int($2 / 1048576) }' /proc/meminfo)
side_by_side=$((cores < memory_gb / 4 ? cores : memory_gb / 4))
((side_by_side <= ${#targets[@]})) || side_by_side=${#targets[@]}
((side_by_side >= 1)) || side_by_side=1
step "fuzzing ${#targets[@]} targets for ${seconds}s each, $side_by_side at a time"
for target in "${targets[@]}"; do
  while (($(jobs -pr | wc -l) >= side_by_side)); do wait -n || true; done
  rm -f "$build/$target.status"
  {
    status=0
    fuzz_target "$target" || status=$?
    echo "$status" >"$build/$target.status"
  } &
done
wait

# Each target's outcome in order: the last lines of libFuzzer's report, or
# the whole tail of it when the target failed.
failed=()
for target in "${targets[@]}"; do
  log=$build/$target.log
  echo "fuzz_$target:"
  if [ "$(cat "$build/$target.status")" != 0 ]; then
    tail -n 80 "$log"
    echo "fuzz_$target failed; the input is in $build/artifacts/" >&2
    failed+=("$target")
    continue
  fi
  grep -E '^#[0-9]+.*DONE' "$log" || tail -n 3 "$log"
  grep -E '^stat::(number_of_executed_units|average_exec_per_sec|peak_rss_mb)' "$log" || true
done
((${#failed[@]} == 0)) || exit 1

end_step
echo "no fuzzer findings"
