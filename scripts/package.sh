#!/usr/bin/env bash
# Makes the two packages a user is handed, both named with the version, in
# build/packages/, and checks what they hold:
#   kavri-psd-import_<version>_amd64.deb      the Linux commands and modules
#   kavri-psd-import-<version>-windows-x64.zip the Windows DLLs (scripts/dist.sh)
# The Linux build is the native preset's folder, configured by the demo preset
# (without the tests) where it is not configured yet.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
[ -f build/native/CMakeCache.txt ] || cmake --preset demo >/dev/null
cmake --build build/native
rm -f build/packages/kavri-psd-import[-_]*
cpack --preset deb
scripts/dist.sh
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/native/CMakeCache.txt)
bash tests/e2e/check_packages.sh "$version" build/packages build/packages/check
echo "Packages:"
ls -l build/packages/*.deb build/packages/*.zip
