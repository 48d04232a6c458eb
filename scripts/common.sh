# Shell helpers shared by the scripts in this folder; source it, don't run it.

# Every stage begins with `step NAME` and ends at the next `step`, at
# `end_step` or when the script exits; its elapsed time is printed then. The
# outermost script keeps a list of all stages, the ones of the scripts it
# starts included (through the file in TORVANE_STAGE_TIMES), and prints it
# with the total at its exit, so that every log shows where the time went.
stage_name=
stage_started=0
if [ -z "${TORVANE_STAGE_TIMES:-}" ]; then
  TORVANE_STAGE_TIMES=$(mktemp)
  export TORVANE_STAGE_TIMES
  stage_times_owner=1
else
  stage_times_owner=0
fi
run_started=$(date +%s)

# 75 -> "1m15s".
minutes_and_seconds() { printf '%dm%02ds' $(($1 / 60)) $(($1 % 60)); }

end_step() {
  [ -n "$stage_name" ] || return 0
  local seconds=$(($(date +%s) - stage_started))
  printf '<== %s after %s\n' "$stage_name" "$(minutes_and_seconds "$seconds")"
  printf '%s\t%s\n' "$seconds" "$stage_name" >>"$TORVANE_STAGE_TIMES"
  stage_name=
}

step() {
  end_step
  stage_name=$*
  stage_started=$(date +%s)
  printf '\n==> %s\n' "$*"
}

# The EXIT trap: the last stage's time and, in the outermost script, every
# stage's and the total, whether the run passed or failed. A script that needs
# its own EXIT trap calls this from it with the exit status.
report_stage_times() {
  local status=${1:-$?}
  end_step
  if [ "$stage_times_owner" = 1 ] && [ -s "$TORVANE_STAGE_TIMES" ]; then
    printf '\nstage times:\n'
    local seconds name
    while IFS=$'\t' read -r seconds name; do
      printf '  %8s  %s\n' "$(minutes_and_seconds "$seconds")" "$name"
    done <"$TORVANE_STAGE_TIMES"
    printf '  %8s  total (%s)\n' "$(minutes_and_seconds $(($(date +%s) - run_started)))" \
      "$([ "$status" = 0 ] && echo passed || echo "failed, exit $status")"
  fi
  [ "$stage_times_owner" = 1 ] && rm -f "$TORVANE_STAGE_TIMES"
  return "$status"
}
trap report_stage_times EXIT

# Commands run side by side, each with its output in a log of its own, and
# shown one after the other as stages once all have ended:
#   beside NAME COMMAND...   starts one (a function of the script will do)
#   end_beside               waits for them all; fails if any failed
# Each runs under errexit in a subshell of its own.
beside_names=()
beside_pids=()
beside_logs=()
beside_started=0
beside() {
  local name=$1 log
  shift
  log=$(mktemp)
  ((${#beside_pids[@]})) || beside_started=$(date +%s)
  (
    # A shell without job control starts its background commands with
    # Ctrl-C ignored, which their programs would inherit: the tests of
    # Ctrl-C need its default.
    trap - INT QUIT
    trap 'date +%s >"$log.ended"' EXIT
    "$@"
  ) >"$log" 2>&1 &
  beside_names+=("$name")
  beside_pids+=($!)
  beside_logs+=("$log")
  date +%s >"$log.started"
}

end_beside() {
  end_step
  local index status failed=0 seconds
  for index in "${!beside_pids[@]}"; do
    status=0
    wait "${beside_pids[index]}" || status=$?
    local log=${beside_logs[index]} name="${beside_names[index]} (side by side)"
    seconds=$(($(cat "$log.ended") - $(cat "$log.started")))
    printf '\n==> %s\n' "$name"
    cat "$log"
    printf '<== %s after %s%s\n' "$name" "$(minutes_and_seconds "$seconds")" \
      "$([ "$status" = 0 ] || echo ", failed with exit $status")"
    printf '%s\t%s\n' "$seconds" "$name" >>"$TORVANE_STAGE_TIMES"
    rm -f "$log" "$log.started" "$log.ended"
    [ "$status" = 0 ] || failed=1
  done
  # The wall time of the whole group, which the list of stages shows too.
  seconds=$(($(date +%s) - beside_started))
  local group="the ${#beside_names[@]} stages above, side by side"
  ((${#beside_names[@]} > 1)) || group="the stage above, alone"
  printf '%s\t%s\n' "$seconds" "$group" >>"$TORVANE_STAGE_TIMES"
  echo "<== $group, after $(minutes_and_seconds "$seconds")"
  beside_names=()
  beside_pids=()
  beside_logs=()
  return "$failed"
}

# Installs the Debian packages that are missing, with sudo unless root.
ensure_debian_packages() {
  local missing=()
  for package in "$@"; do
    dpkg -s "$package" >/dev/null 2>&1 || missing+=("$package")
  done
  ((${#missing[@]})) || return 0
  step "installing Debian packages: ${missing[*]}"
  local sudo=()
  [ "$(id -u)" = 0 ] || sudo=(sudo)
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq "${missing[@]}" >/dev/null
}

# CMake and Ninja from PyPI when the machine has none.
ensure_cmake_and_ninja() {
  if ! command -v cmake >/dev/null 2>&1 || ! command -v ninja >/dev/null 2>&1; then
    step "installing cmake and ninja"
    "${PYTHON:-python3}" -m pip install -q cmake ninja
  fi
}
