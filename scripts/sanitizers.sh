#!/usr/bin/env bash
# Builds the C++ tests and the Python module with AddressSanitizer and
# UndefinedBehaviorSanitizer (g++) and runs both test suites on them, then
# the threaded batch tallies under ThreadSanitizer. Any
# report fails the run: UBSan does not recover, ASan stops at its first
# error, LeakSanitizer checks the C++ tests at exit and the Python session at
# its end (scripts/lsan_pytest_plugin.py). Installs what is missing first.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/common.sh
root=$PWD
python=${PYTHON:-python3}
build=$root/build/asan
mkdir -p "$build"

# g++ brings libasan and libubsan; the module build needs Python's headers.
ensure_debian_packages g++ libgtest-dev
ensure_cmake_and_ninja
asan_runtime=$(g++ -print-file-name=libasan.so)
[ -e "$asan_runtime" ] || { echo "no libasan.so next to g++" >&2; exit 1; }

# halt_on_error: stop at the first report instead of carrying on;
# detect_stack_use_after_return: catch views into finished frames too.
asan_common=halt_on_error=1:abort_on_error=0:detect_stack_use_after_return=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
sanitize=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DTORVANE_SANITIZE=address,undefined)

# One build tree for the C++ tests and the module: they share the core
# libraries, which so are compiled with the sanitizers once.
step "C++ unit tests and the Python module built with ASan and UBSan"
native=$build/native
cmake -S "$root" -B "$native" -G Ninja "${sanitize[@]}" -DTORVANE_BUILD_MODULE=ON -DTORVANE_BUILD_TESTS=ON \
  -DPython_EXECUTABLE="$(command -v "$python")" >/dev/null
cmake --build "$native"

step "C++ unit tests under ASan, UBSan and LeakSanitizer"
ASAN_OPTIONS=$asan_common:detect_leaks=1 \
  ctest --test-dir "$native" --output-on-failure -j "$(nproc)"

step "a venv on $("$python" --version) for the Python tests under ASan"
venv=$build/venv
if [ ! -x "$venv/bin/python" ]; then
  "$python" -m venv "$venv"
  "$venv/bin/python" -m pip install -q --disable-pip-version-check -r <("$python" "$root/scripts/test_requirements.py")
  # matplotlib's own extensions abort under the preloaded ASan runtime at
  # import, and importing scipy.stats leaves two strings LeakSanitizer cannot
  # see; the tests that need them skip without them (the wheel venvs run them).
  "$venv/bin/python" -m pip uninstall -q -y matplotlib scipy
fi

# The interpreter is not instrumented, so the ASan runtime must come first
# (LD_PRELOAD) and Python's own allocator must give way to malloc for ASan
# to see its objects. CPython frees little at exit, so leaks are checked at
# the end of the session instead (the plugin) and the interpreter's own
# false positive is suppressed (lsan_python.supp). The two tests that watch
# resident memory are left out: ASan's quarantine holds freed memory back;
# so is the one that runs the installed console script, which only a wheel
# brings, and those that time signals to moments of a command's run, which
# the sanitizers' slow start and stop of the interpreter move (the wheel
# venvs run all of them).
# The sources' torvane_tools takes its native helpers from this build.
ln -sf "$native/_native.abi3.so" "$root/torvane_tools/_native.abi3.so"
trap 'status=$?; rm -f "$root/torvane_tools/_native.abi3.so"; report_stage_times "$status"' EXIT
asan_pytest() {
  cd "$root"
  echo "pytest $*"
  LD_PRELOAD=$asan_runtime \
    ASAN_OPTIONS=$asan_common:detect_leaks=1:leak_check_at_exit=0:allocator_may_return_null=1 \
    LSAN_OPTIONS=suppressions=$root/scripts/lsan_python.supp:print_suppressions=0 \
    PYTHONMALLOC=malloc \
    PYTHONPATH=$native:$root/scripts \
    "$venv/bin/python" -m pytest -q -p no:cacheprovider -p lsan_pytest_plugin \
    -m "not resident_memory and not installed_script and not signal_timing" "$@"
}
# The instrumented interpreter keeps about one core busy, so the test files
# are dealt to one session per core (at most four, and one per 4 GB of
# memory), largest files first to the session with the fewest bytes, and the
# sessions run side by side. Every file still runs, each in one session,
# which checks for leaks at its own end and lists its slowest tests, but
# the Dask tests: their native calls run in worker processes that a
# session's leak check does not see, and a worker of the instrumented
# interpreter can take minutes to start or never report ready on a busy
# machine. They run in the plain passes of every interpreter with Dask.
cores=$(nproc)
memory_gb=$(awk '/^MemTotal:/ { print int($2 / 1048576) }' /proc/meminfo)
sessions=$((cores < 4 ? cores : 4))
((sessions <= memory_gb / 4)) || sessions=$((memory_gb / 4))
((sessions >= 1)) || sessions=1
session_files=()
session_bytes=()
for ((session = 0; session < sessions; session++)); do
  session_files+=("")
  session_bytes+=(0)
done
while read -r bytes file; do
  lightest=0
  for ((session = 1; session < sessions; session++)); do
    ((session_bytes[session] >= session_bytes[lightest])) || lightest=$session
  done
  session_files[lightest]+=" $file"
  session_bytes[lightest]=$((session_bytes[lightest] + bytes))
done < <(cd "$root" && find tests/python -maxdepth 1 -name 'test_*.py' ! -name test_dask.py -printf '%s %p\n' | sort -k1,1nr -k2)
for ((session = 0; session < sessions; session++)); do
  # shellcheck disable=SC2086 # the list of files splits into its words
  beside "Python tests under ASan, session $((session + 1)) of $sessions" \
    asan_pytest --basetemp="$build/tmp-$session" --durations=10 ${session_files[session]}
done
end_beside

step "threaded batch tallies under ThreadSanitizer"
# The batch methods split their work over threads; their C++ tests run
# every route with several threads, stop requests included. (The Python
# interpreter is not instrumented, so the module is not run under TSan.)
cmake -S "$root" -B "$build/tsan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTORVANE_SANITIZE=thread \
  -DTORVANE_BUILD_MODULE=OFF -DTORVANE_BUILD_TESTS=ON >/dev/null
# Every C++ test of code that starts threads: the batch tallies, the worker
# pool itself, the streamed tables' read-ahead, the quartet tests' rows and
# the quartets around species-tree branches and nodes, weighted too.
threaded_tests=(test_batch_tallies test_parallel_blocks test_streamed_tables test_weighted_quartets test_quartet_stats
  test_branch_quartets test_tripartition_quartets test_weighted_branch_quartets)
cmake --build "$build/tsan" --target "${threaded_tests[@]}"
for test in "${threaded_tests[@]}"; do
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 "$build/tsan/tests/cpp/$test"
done

end_step
echo "no sanitizer reports"
