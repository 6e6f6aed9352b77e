#!/usr/bin/env bash
# Installs what building and testing need on a fresh Debian machine (as root,
# or with sudo). Does nothing when everything is already there.
#
#   scripts/setup.sh          the full set: everything scripts/test.sh needs
#   scripts/setup.sh --demo   the demo's set only: building the Linux modules,
#                             the reference host and the tools (scripts/demo.sh)
set -euo pipefail
cd "$(dirname "$0")/.."

case "${1:-}" in
  "") full=1 ;;
  --demo) full=0 ;;
  *) echo "usage: scripts/setup.sh [--demo]" >&2; exit 2 ;;
esac

# The demo's set: compiler and build tools (help2man writes the commands'
# manual pages from their --help), and the libraries the modules, the
# reference host and the tools compile against.
demo_packages=(
  cmake ninja-build g++ help2man
  zlib1g-dev libdeflate-dev
  libcli11-dev nlohmann-json3-dev libstb-dev
)

# The full set adds what only testing and packaging need: the test frameworks,
# clang for the fuzz harnesses, the Windows cross build and Wine to run it
# (with dpkg-dev to unpack libdeflate's source for it), what the packages are
# made and checked with (dpkg-dev's dpkg-shlibdeps for the Debian package's
# dependencies, lintian for Debian's own verdict on it, unzip for the Windows
# zip), and the independent tools the tests hold our results to, Blender and
# Chromium among them (they render the exported scenes).
test_packages=(
  libgtest-dev libbenchmark-dev
  clang libclang-rt-14-dev valgrind
  g++-mingw-w64-x86-64 binutils-mingw-w64-x86-64 libz-mingw-w64-dev wine64 dpkg-dev
  unzip lintian
  python3-psd-tools python3-numpy imagemagick
  blender chromium
)
# Node.js runs the glTF validator and the web viewer; a machine that has it
# from elsewhere keeps it.
command -v npm >/dev/null || test_packages+=(nodejs npm)

packages=("${demo_packages[@]}")
[ $full = 0 ] || packages+=("${test_packages[@]}")

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo=""
  [ "$(id -u)" = 0 ] || sudo="sudo"
  $sudo apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q -o DPkg::Lock::Timeout=600 "${missing[@]}"
fi

[ $full = 1 ] || exit 0

# The full set's steps beyond Debian packages.

# libdeflate's source, which the Windows build compiles into its modules.
scripts/fetch_libdeflate_source.sh

# The glTF validator the export tests run (an npm package, pinned by its lock file).
if [ ! -d tests/refhost/validator/node_modules/gltf-validator ]; then
  npm ci --prefix tests/refhost/validator --no-audit --no-fund
fi

# three.js and the driver of Debian's Chromium that the web viewer's render
# test runs (npm packages, pinned by their lock file; no browser download).
if [ ! -d scripts/web_render/node_modules/three ] || [ ! -d scripts/web_render/node_modules/playwright-core ]; then
  npm ci --prefix scripts/web_render --no-audit --no-fund
fi
