#!/usr/bin/env bash
# The two packages a user is handed, as the user gets them: the Debian package
# (its name, version and declared dependencies, what lintian says of it, and
# its files unpacked and run) and the Windows zip (one folder named with the
# version holding the DLLs, install notes a Windows user can read, the
# licences and a SHA256SUMS that verifies).
# usage: check_packages.sh VERSION PACKAGE-FOLDER SCRATCH
set -u
version=$1
packages=$2
scratch=$3
here=$(cd "$(dirname "$0")" && pwd)
failed=0
fail() { echo "FAIL: $*"; failed=1; }
checked() { [ $failed = 1 ] || echo "ok: $1 checked"; }
rm -rf "$scratch"
mkdir -p "$scratch"

deb="$packages/kavri-psd-import_${version}_$(dpkg --print-architecture).deb"
if [ ! -f "$deb" ]; then
  fail "no Debian package $deb"
else
  [ "$(dpkg-deb -f "$deb" Package)" = kavri-psd-import ] || fail "$deb: package name is not kavri-psd-import"
  [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "$deb: version is not $version"
  depends=$(dpkg-deb -f "$deb" Depends)
  for library in libc6 libstdc++6 zlib1g libdeflate0; do
    [[ ", $depends," == *", $library "* ]] || fail "$deb: Depends ($depends) lacks $library"
  done
  # Debian's own verdict: nothing to report (a tag the package overrides
  # carries its reason in the package).
  findings=$(lintian --fail-on error,warning "$deb" 2>"$scratch/lintian.txt")
  code=$?
  if [ $code != 0 ] || [ -n "$findings" ]; then
    fail "lintian exited $code on $deb:"; printf '%s\n' "$findings"; cat "$scratch/lintian.txt"
  fi
  bash "$here/installed_tree_test.sh" "$scratch/deb" "$version" deb "$deb" || failed=1
  checked "$deb"
fi

name="kavri-psd-import-$version-windows-x64"
zip="$packages/$name.zip"
if [ ! -f "$zip" ]; then
  fail "no Windows zip $zip"
else
  unzip -q "$zip" -d "$scratch/zip" || fail "$zip does not unpack"
  folder="$scratch/zip/$name"
  expected="INSTALL.txt LICENSE.txt SHA256SUMS kavri_Quor_64_2015.dll kavri_Quor_64_2020.dll kavri_Quor_64_lw116.dll"
  listed=$(cd "$scratch/zip" && find . -maxdepth 2 -type f -printf '%P\n' | LC_ALL=C sort | tr '\n' ' ')
  for file in $expected; do
    [[ " $listed" == *" $name/$file "* ]] || fail "$zip lacks $name/$file"
  done
  [ "$(ls "$scratch/zip")" = "$name" ] || fail "$zip does not unpack to the one folder $name"
  for licence in libz-mingw-w64-dev mingw-w64-x86-64-dev; do
    [ -s "$folder/licences/$licence.txt" ] || fail "$zip lacks the licence of $licence"
  done
  # The notes as Notepad shows them: CRLF on every line, the version named,
  # nothing that only speaks to developers (Markdown, build tools, the
  # repository's files).
  notes="$folder/INSTALL.txt"
  grep -q 'kavri_Quor_64_lw116.dll' "$notes" || fail "$zip: INSTALL.txt holds no install notes"
  if grep -qv $'\r$' "$notes" || [ "$(tail -c 2 "$notes" | od -An -tx1 | tr -d ' ')" != 0d0a ]; then
    fail "$zip: INSTALL.txt has a line not ended by CRLF"
  fi
  grep -qF " $version" "$notes" || fail "$zip: INSTALL.txt does not name the version $version"
  grep -inE '`|^#|<version>|preset|cmake|scripts/|readme|dist\.sh' "$notes" |
    sed "s|^|FAIL: $zip: INSTALL.txt holds developer-only text or a placeholder: |" | grep . && failed=1
  (cd "$folder" && sha256sum --quiet --strict -c SHA256SUMS) || fail "$zip: SHA256SUMS does not verify"
  summed=$(cut -c67- "$folder/SHA256SUMS" | LC_ALL=C sort | tr '\n' ' ')
  present=$(cd "$folder" && find . -type f ! -name SHA256SUMS -printf '%P\n' | LC_ALL=C sort | tr '\n' ' ')
  [ "$summed" = "$present" ] || fail "$zip: SHA256SUMS lists $summed, the folder holds $present"
  bash "$here/check_version_resource.sh" "$version" "$folder"/*.dll || failed=1
  checked "$zip"
fi
exit $failed
