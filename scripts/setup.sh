#!/usr/bin/env bash
# Installs every Debian package the project needs (only what is missing),
# then configures and builds. Usage: scripts/setup.sh [build-dir] [cmake args...]
# The build folders of CMakePresets.json are configured and built through
# their presets (build: normal, build-address: address, build-thread:
# thread); any other folder gets a plain build with the given arguments.
# KIV_BUILD_TARGETS="a b" builds only those targets (default: all of them).
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake ninja-build pkg-config googletest libgtest-dev libgmock-dev libbenchmark-dev
  libwxgtk3.2-dev libjsoncpp-dev libminizip-dev zlib1g-dev libpng-dev
  libsecret-1-dev libsodium-dev libssl-dev gnome-keyring dbus dbus-bin
  xvfb xauth fonts-wqy-microhei libx11-dev
  openbox  # the window manager beside the window tests' display
  curl  # what the chunk upload benchmark compares with
)
missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y "${missing[@]}"
fi

build_dir=${1:-build}
shift || true
case "${build_dir%/}" in
  build) preset=normal ;;
  build-address) preset=address ;;
  build-thread) preset=thread ;;
  *) preset= ;;
esac
# The generator is chosen once, when the folder is first configured.
generator=()
if [ ! -f "$build_dir/CMakeCache.txt" ] && command -v ninja >/dev/null 2>&1; then
  generator=(-G Ninja)
fi
targets=()
for t in ${KIV_BUILD_TARGETS:-}; do targets+=(--target "$t"); done
if [ -n "$preset" ]; then
  cmake --preset "$preset" "${generator[@]}" "$@"
  cmake --build --preset "$preset" -j "$(nproc)" "${targets[@]}"
else
  cmake -S . -B "$build_dir" "${generator[@]}" "$@"
  cmake --build "$build_dir" -j "$(nproc)" "${targets[@]}"
fi
