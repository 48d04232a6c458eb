# Shell helpers shared by the scripts in this folder; source it, don't run it.

step() { printf '\n==> %s\n' "$*"; }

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
