#!/usr/bin/env bash
# An installed tree works where it lands and where it is moved: each release's
# module found from the program's own location (also through a link to it),
# the sample imported, both commands naming the version, their manual pages
# shown by man; and a tree missing a module says where it looked.
# usage: installed_tree_test.sh SCRATCH VERSION install BUILD-FOLDER
#        installed_tree_test.sh SCRATCH VERSION deb PACKAGE.deb
#   install: the build installed with cmake --install under the prefix .../usr;
#   deb: the Debian package's files unpacked as dpkg would lay them out.
set -u
scratch=$1
version=$2
kind=$3
source=$4
here=$(cd "$(dirname "$0")" && pwd)
failed=0
fail() { echo "FAIL: $*"; failed=1; }

rm -rf "$scratch"
mkdir -p "$scratch"
scratch=$(cd "$scratch" && pwd)  # the links made in it point at absolute paths
case "$kind" in
  install) cmake --install "$source" --prefix "$scratch/landed/usr" ;;
  deb) dpkg-deb -x "$source" "$scratch/landed" ;;
  *) echo "unknown kind of tree: $kind"; exit 2 ;;
esac >"$scratch/make.txt" 2>&1 || { cat "$scratch/make.txt"; fail "the tree was not made"; exit 1; }
mv "$scratch/landed" "$scratch/moved"
top="$scratch/moved/usr"
for file in bin/kavri-import bin/psdinfo lib/kavri-psd-import/kavri_Quor_64_2015.so \
            lib/kavri-psd-import/kavri_Quor_64_2020.so lib/kavri-psd-import/kavri_Quor_64_lw116.so \
            share/kavri-psd-import/samples/landscape.psd share/doc/kavri-psd-import/changelog.gz; do
  [ -f "$top/$file" ] || fail "the tree has no $file"
done
zcat "$top/share/doc/kavri-psd-import/changelog.gz" | cmp -s - "$here/../../CHANGELOG.md" ||
  fail "changelog.gz is not CHANGELOG.md as it stands"
# Each page as man shows it, with what help2man takes from our own texts
# beside --help: the exit codes, the files, the examples and the contact.
for command in kavri-import psdinfo; do
  page="$top/share/man/man1/$command.1.gz"
  if [ ! -f "$page" ]; then
    fail "the tree has no manual page $command(1)"; continue
  fi
  shown=$(MANWIDTH=200 man -l "$page" 2>&1 | tr -s " ")
  for part in "kavri psd import $version" "EXIT STATUS" "FILES" "EXAMPLES" "Report bugs to"; do
    grep -q "$part" <<<"$shown" || fail "man $command does not show \"$part\""
  done
  # The exit codes once, in their section, not also as the help's block.
  [ "$(grep -c -i "exit status" <<<"$shown")" = 1 ] || fail "man $command shows its exit codes more than once"
done
copyright="$top/share/doc/kavri-psd-import/copyright"
grep -q '^Copyright (c) [0-9]* the kavri psd import developers$' "$copyright" && grep -q '^MIT License$' "$copyright" ||
  fail "the copyright file lacks our licence"
for package in libcli11-dev nlohmann-json3-dev libstb-dev; do
  grep -q "^---- $package ----$" "$copyright" || fail "the copyright file lacks the notice of $package"
done

bash "$here/version_test.sh" "" "$version" "$top/bin/kavri-import" "$top/bin/psdinfo" || failed=1

# Images are written beside the file: import a copy.
mkdir -p "$scratch/work" "$scratch/elsewhere"
cp "$top/share/kavri-psd-import/samples/landscape.psd" "$scratch/work/"
ln -s "$top/bin/kavri-import" "$scratch/elsewhere/kavri-import"
for release in 2015 2020 11.6; do
  for program in "$top/bin/kavri-import" "$scratch/elsewhere/kavri-import"; do
    "$program" --strict --quiet --release "$release" "$scratch/work/landscape.psd" >/dev/null 2>"$scratch/import.txt"
    code=$?
    if [ "$code" != 0 ] || ! grep -q 'landscape.psd: imported whole (exit 0)$' "$scratch/import.txt"; then
      fail "$program --release $release exited $code"; cat "$scratch/import.txt"
    fi
  done
done
ls "$scratch/work"/landscape_*.tga >/dev/null 2>&1 || fail "the import wrote no images"
"$top/bin/psdinfo" --verify "$scratch/work/landscape.psd" >/dev/null || fail "psdinfo --verify refused the sample"

rm "$top/lib/kavri-psd-import/kavri_Quor_64_2020.so"
"$top/bin/kavri-import" --strict "$scratch/work/landscape.psd" >/dev/null 2>"$scratch/missing.txt"
code=$?
if [ "$code" != 2 ] || ! grep -qF "beside this program (in $top/bin/) nor in $top/lib/kavri-psd-import/" "$scratch/missing.txt"; then
  fail "a missing module exited $code, expected 2 naming both places"; cat "$scratch/missing.txt"
fi
[ $failed = 1 ] || echo "ok: the tree imports the sample where it was moved"
exit $failed
