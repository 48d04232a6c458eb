#!/usr/bin/env bash
# Builds torvane and runs every test on this machine: the C++ unit tests
# (CTest), the Python tests against one abi3 wheel installed into the oldest,
# the default and the newest CPython available, the type stubs, a benchmark
# smoke run, both test suites under ASan and UBSan, and a short fuzzing run.
# Installs what is missing first (Debian packages when root, pip packages into
# private venvs).
#   scripts/test.sh [--quick]   --quick stops after the Python tests
set -euo pipefail
usage() { echo "usage: scripts/test.sh [--quick]" >&2; }
quick=0
for argument in "$@"; do
  case "$argument" in
    --quick) quick=1 ;;
    -h | --help) usage; exit 0 ;;
    *) echo "scripts/test.sh: unknown argument '$argument'" >&2; usage; exit 2 ;;
  esac
done
cd "$(dirname "$0")/.."
. scripts/common.sh
root=$PWD
python=${PYTHON:-python3}
build=$root/build/test
mkdir -p "$build"

# A venv for one interpreter, with the wheel and the test dependencies.
prepare_venv() {
  local interpreter=$1 venv=$2 wheel=$3
  rm -rf "$venv"
  "$interpreter" -m venv "$venv"
  local minor
  minor=$("$venv/bin/python" -c 'import sys; print(sys.version_info[1])')
  # pip 18, which CPython 3.6 ships, ignores Requires-Python; 21.3 is the
  # last release for 3.6 and honours it.
  if [ "$minor" -le 6 ]; then "$venv/bin/python" -m pip install -q --disable-pip-version-check "pip==21.3.1"; fi
  # The test extra of pyproject.toml, the one list of test dependencies.
  "$venv/bin/python" -m pip install -q --disable-pip-version-check -r <("$python" "$root/scripts/test_requirements.py")
  "$venv/bin/python" -m pip install -q --disable-pip-version-check --no-deps --force-reinstall "$wheel"
}

run_pytest() {
  local venv=$1
  shift
  local status=0
  # From outside the source tree, so that the tests import the installed
  # wheel's torvane_tools (and its native helpers), not the sources.
  # Each pass has a temporary folder of its own, as passes run side by side.
  (cd "$build" && "$venv/bin/python" -m pytest -q -p no:cacheprovider -c "$root/pyproject.toml" \
    --rootdir "$root" --basetemp="$venv-tmp" "$@" "$root/tests/python") || status=$?
  # Nothing selects tests here, so a run that collects none (exit 5) fails too.
  [ "$status" -eq 0 ]
}

# The oldest and newest CPython 3 that pyenv offers, if it is there.
extra_interpreters() {
  command -v pyenv >/dev/null 2>&1 || return 0
  local versions
  versions=$(pyenv versions --bare 2>/dev/null | grep -E '^3\.[0-9]+\.[0-9]+$' |
    awk -F. '$2 >= 6' | sort -t. -k2,2n -k3,3n) || return 0
  [ -n "$versions" ] || return 0
  local prefix
  prefix=$(pyenv root)/versions
  printf '%s\n' "$prefix/$(head -n1 <<<"$versions")/bin/python" "$prefix/$(tail -n1 <<<"$versions")/bin/python" | sort -u
}

ensure_debian_packages libgtest-dev clang-format
ensure_cmake_and_ninja

step "C++ unit tests"
# Built as the wheel builds the core (Release), in one tree with the
# benchmarks, whose limit program the benchmark smoke run takes from here
# instead of compiling the core once more.
cmake -S "$root" -B "$build/cpp" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DTORVANE_BUILD_MODULE=OFF -DTORVANE_BUILD_TESTS=ON -DTORVANE_BUILD_BENCHMARKS=ON >/dev/null
cmake --build "$build/cpp"
ctest --test-dir "$build/cpp" --output-on-failure -j "$(nproc)"

step "building the abi3 wheel"
rm -rf "$build/wheelhouse"
"$python" -m pip wheel -q --disable-pip-version-check --no-deps -w "$build/wheelhouse" "$root"
wheel=$(ls "$build"/wheelhouse/torvane-*.whl)
echo "$wheel"

step "Python tests on $("$python" --version)"
main_venv=$build/venv-main
prepare_venv "$python" "$main_venv" "$wheel"
"$main_venv/bin/python" -m pip install -q --disable-pip-version-check mypy ruff
# The slowest tests are listed, to show where the time goes.
run_pytest "$main_venv" --durations=20

step "type stubs and torvane_tools checked with mypy"
(cd "$root" && "$main_venv/bin/python" -m mypy --strict --warn-unused-ignores --no-incremental tests/typing/usage.py)
(cd "$root" && "$main_venv/bin/python" -m mypy --strict --warn-unused-ignores --no-incremental torvane_tools)
# The stubs against the installed module itself: every name, parameter and default.
(cd "$build" && "$main_venv/bin/python" -m mypy.stubtest torvane)

step "style: ruff and clang-format, as configured in pyproject.toml and .clang-format"
(cd "$root" && "$main_venv/bin/python" -m ruff check torvane_tools tests bench scripts)
(cd "$root" && git ls-files '*.cpp' '*.hpp' | xargs clang-format --dry-run --Werror)

# The other interpreters check that the same wheel runs there. On two cores
# or fewer they leave out the large inputs and the Dask cluster, which the
# default interpreter has run, so that the whole run stays within CI's time.
other_selection=()
if [ "$(nproc)" -le 2 ]; then other_selection=(-m "not slow" --ignore="$root/tests/python/test_dask.py"); fi
other_interpreter_tests() {
  local interpreter=$1 venv
  venv=$build/venv-$(basename "$(dirname "$(dirname "$interpreter")")")
  prepare_venv "$interpreter" "$venv" "$wheel"
  run_pytest "$venv" "${other_selection[@]}"
}
# They run side by side: most tests keep one core busy, so two passes share
# two cores with little loss.
while read -r interpreter; do
  [ -n "$interpreter" ] || continue
  beside "Python tests on $("$interpreter" --version 2>&1), same wheel" other_interpreter_tests "$interpreter"
done < <(extra_interpreters)
end_beside

if [ "$quick" = 0 ]; then
  step "benchmark smoke run: figures only; fails only if torvane and a peer disagree"
  "$main_venv/bin/python" -m pip install -q --disable-pip-version-check dendropy msprime
  (cd "$root" && "$main_venv/bin/python" bench/run.py --quick --limit-binary "$build/cpp/bench/cpp/torvane_limit")

  # Those scripts time their own stages.
  end_step
  bash "$root/scripts/sanitizers.sh"
  # Half a minute per target on two cores or fewer keeps the whole run within
  # CI's time there; every run replays the checked-in corpus first anyway.
  fuzz_seconds=60
  if [ "$(nproc)" -le 2 ]; then fuzz_seconds=30; fi
  bash "$root/scripts/fuzz.sh" "$fuzz_seconds"
fi

end_step
echo "all tests passed"
