#!/usr/bin/env bash
# Each Windows binary carries the version resource Windows shows in its
# properties: file and product version equal to the build's, the product name,
# its own original file name, the licence, and for a plug-in module the SDK
# release it is for. Read with the cross toolchain's resource compiler.
# usage: check_version_resource.sh VERSION BINARY...
set -u
version=$1
shift
IFS=. read -r major minor patch <<<"$version"
numbers="$major, $minor, $patch, 0"
failed=0
fail() { echo "$binary: $*"; failed=1; binary_failed=1; }
has_value() { printf '%s\n' "$resource" | grep -qF "VALUE \"$1\", \"$2\""; }

for binary in "$@"; do
  binary_failed=0
  resource=$(x86_64-w64-mingw32-windres -i "$binary" -O rc 2>&1) || { fail "no resources: $resource"; continue; }
  name=$(basename "$binary")
  printf '%s\n' "$resource" | grep -qE "^ *FILEVERSION $numbers\$" || fail "FILEVERSION is not $numbers"
  printf '%s\n' "$resource" | grep -qE "^ *PRODUCTVERSION $numbers\$" || fail "PRODUCTVERSION is not $numbers"
  has_value FileVersion "$version" || fail "FileVersion is not $version"
  has_value ProductVersion "$version" || fail "ProductVersion is not $version"
  has_value ProductName "kavri psd import" || fail "no ProductName"
  has_value OriginalFilename "$name" || fail "OriginalFilename is not $name"
  printf '%s\n' "$resource" | grep -qE 'VALUE "LegalCopyright", "Copyright \(c\) [0-9]{4} .*MIT licence' ||
    fail "LegalCopyright does not name the copyright and the MIT licence"
  case "$name" in
    kavri_Quor_64_*.dll)
      release=${name#kavri_Quor_64_}
      release=${release%.dll}
      [ "$release" = lw116 ] && release=11.6
      printf '%s\n' "$resource" | grep -qE "VALUE \"FileDescription\", \".*host SDK release $release\"" ||
        fail "FileDescription does not name SDK release $release"
      printf '%s\n' "$resource" | grep -qE '^ *FILETYPE 0x2$' || fail "FILETYPE is not a DLL" ;;
    *.exe)
      printf '%s\n' "$resource" | grep -qE 'VALUE "FileDescription", "kavri psd import: .+"' || fail "no FileDescription"
      printf '%s\n' "$resource" | grep -qE '^ *FILETYPE 0x1$' || fail "FILETYPE is not a program" ;;
  esac
  [ $binary_failed = 1 ] || echo "$binary: version resource checked"
done
exit $failed
