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

step "C++ unit tests under ASan, UBSan and LeakSanitizer"
cmake -S "$root" -B "$build/cpp" -G Ninja "${sanitize[@]}" \
  -DTORVANE_BUILD_MODULE=OFF -DTORVANE_BUILD_TESTS=ON >/dev/null
cmake --build "$build/cpp"
ASAN_OPTIONS=$asan_common:detect_leaks=1 \
  ctest --test-dir "$build/cpp" --output-on-failure -j "$(nproc)"

step "Python module under ASan and UBSan"
cmake -S "$root" -B "$build/module" -G Ninja "${sanitize[@]}" \
  -DTORVANE_BUILD_MODULE=ON -DPython_EXECUTABLE="$(command -v "$python")" >/dev/null
cmake --build "$build/module"

venv=$build/venv
if [ ! -x "$venv/bin/python" ]; then
  "$python" -m venv "$venv"
  "$venv/bin/python" -m pip install -q --disable-pip-version-check -r <("$python" "$root/scripts/test_requirements.py")
  # matplotlib's own extensions abort under the preloaded ASan runtime at
  # import, and importing scipy.stats leaves two strings LeakSanitizer cannot
  # see; the tests that need them skip without them (the wheel venvs run them).
  "$venv/bin/python" -m pip uninstall -q -y matplotlib scipy
fi

step "Python tests on $("$venv/bin/python" --version) under ASan"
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
ln -sf "$build/module/_native.abi3.so" "$root/torvane_tools/_native.abi3.so"
trap 'status=$?; rm -f "$root/torvane_tools/_native.abi3.so"; report_stage_times "$status"' EXIT
(
  cd "$root"
  LD_PRELOAD=$asan_runtime \
    ASAN_OPTIONS=$asan_common:detect_leaks=1:leak_check_at_exit=0:allocator_may_return_null=1 \
    LSAN_OPTIONS=suppressions=$root/scripts/lsan_python.supp:print_suppressions=0 \
    PYTHONMALLOC=malloc \
    PYTHONPATH=$build/module:$root/scripts \
    "$venv/bin/python" -m pytest -q -p no:cacheprovider -p lsan_pytest_plugin \
    -m "not resident_memory and not installed_script and not signal_timing" tests/python
)

step "threaded batch tallies under ThreadSanitizer"
# The batch methods split their work over threads; their C++ tests run
# every route with several threads, stop requests included. (The Python
# interpreter is not instrumented, so the module is not run under TSan.)
cmake -S "$root" -B "$build/tsan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTORVANE_SANITIZE=thread \
  -DTORVANE_BUILD_MODULE=OFF -DTORVANE_BUILD_TESTS=ON >/dev/null
# Every C++ test of code that starts threads: the batch tallies, the worker
# pool itself, the streamed tables' read-ahead and the quartet tests' rows.
threaded_tests=(test_batch_tallies test_parallel_blocks test_streamed_tables test_weighted_quartets test_quartet_stats
  test_branch_quartets)
cmake --build "$build/tsan" --target "${threaded_tests[@]}"
for test in "${threaded_tests[@]}"; do
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 "$build/tsan/tests/cpp/$test"
done

end_step
echo "no sanitizer reports"
