#!/usr/bin/env bash
# Collects what a Windows user needs into dist/: the three plug-in DLLs, built
# with the windows preset if they are missing or out of date, the install
# notes for Windows users as INSTALL.txt (doc/INSTALL.txt.in with the version
# and CRLF line endings, as the configure writes it), our licence as
# LICENSE.txt beside the licences
# of the libraries linked into the DLLs, and SHA256SUMS of them all. Checks
# what the application sees of each DLL (one export, only system DLLs
# imported) and that each carries the build's version, then zips the folder
# with CPack: build/packages/kavri-psd-import-<version>-windows-x64.zip.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
modules=(kavri_Quor_64_2015 kavri_Quor_64_2020 kavri_Quor_64_lw116)
cmake --preset windows >/dev/null
cmake --build --preset windows --target "${modules[@]}"

# Debian packages whose static libraries each DLL carries: the mingw-w64 C
# runtime with its thread library, and zlib. (GCC's own runtime comes under its
# runtime library exception and asks for no notice.)
linked_packages=(mingw-w64-x86-64-dev libz-mingw-w64-dev)

rm -rf dist
mkdir -p dist/licences
for module in "${modules[@]}"; do
  # Without the debug information, which only the build's own tools read.
  x86_64-w64-mingw32-strip --strip-debug -o "dist/$module.dll" "build/windows/bin/$module.dll"
done
cp build/windows/generated/INSTALL.txt dist/INSTALL.txt
cp LICENSE dist/LICENSE.txt
for package in "${linked_packages[@]}"; do
  cp "/usr/share/doc/$package/copyright" "dist/licences/$package.txt"
done
# libdeflate, where the build compiled its source in (see cmake/deflate.cmake).
libdeflate=$(sed -n 's/^KAVRI_LIBDEFLATE_LINKED_SOURCE:INTERNAL=//p' build/windows/CMakeCache.txt)
if [ -n "$libdeflate" ]; then
  cp "$libdeflate/COPYING" dist/licences/libdeflate.txt
  backend=libdeflate
else
  backend=zlib
fi
# What the application sees of each: the one export, and only Windows' own DLLs imported.
bash tests/e2e/check_module_symbols.sh windows dist "$backend"
# What Windows shows in each DLL's properties: the build's version among them.
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/windows/CMakeCache.txt)
dlls=("${modules[@]/%/.dll}")
bash tests/e2e/check_version_resource.sh "$version" "${dlls[@]/#/dist/}"
# A checksum of every other file, for the user to check the download with.
(cd dist && find . -type f ! -name SHA256SUMS -printf '%P\n' | LC_ALL=C sort | xargs -d '\n' sha256sum -- > SHA256SUMS)
echo "dist/ is ready to hand to a user:"
ls -lR dist
cpack --preset windows-zip
