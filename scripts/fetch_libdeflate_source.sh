#!/usr/bin/env bash
# Unpacks Debian's libdeflate source package under build/third_party/, where
# the Windows configure finds it and compiles it into the modules. Where apt
# has no source entries (a fresh Debian 12 lists only binary ones, in
# /etc/apt/sources.list.d/debian.sources), it adds source entries for the
# same archives first. Does nothing when the source is already there. Without
# it the Windows build falls back to zlib, so a failure here only warns.
set -uo pipefail
cd "$(dirname "$0")/.."
target=build/third_party
if compgen -G "$target/libdeflate-*/libdeflate.h" >/dev/null; then exit 0; fi

sudo=""
[ "$(id -u)" = 0 ] || sudo="sudo"
entries=/etc/apt/sources.list.d/kavri-deb-src
if ! apt-get source --print-uris -q libdeflate >/dev/null 2>&1; then
  echo "Adding apt source entries for the archives already listed, to fetch libdeflate's source"
  stanzas=""
  for list in /etc/apt/sources.list.d/*.sources; do
    [ -f "$list" ] && [ "$list" != "$entries.sources" ] || continue
    stanzas+="$(sed -e 's/^Types:.*$/Types: deb-src/' "$list")"$'\n\n'
  done
  lines=$(cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null | sed -n 's/^deb[[:space:]]/deb-src /p')
  [ -z "${stanzas//[[:space:]]/}" ] || printf '%s' "$stanzas" | $sudo tee "$entries.sources" >/dev/null
  [ -z "$lines" ] || printf '%s\n' "$lines" | $sudo tee "$entries.list" >/dev/null
  $sudo apt-get update -q -o DPkg::Lock::Timeout=600 >/dev/null
fi

mkdir -p "$target"
log="$PWD/$target/apt-source.log"
if ! (cd "$target" && apt-get source -q libdeflate >/dev/null 2>"$log") ||
   ! compgen -G "$target/libdeflate-*/libdeflate.h" >/dev/null; then
  echo "warning: could not unpack libdeflate's source (see $log); the Windows build will use zlib" >&2
fi
exit 0
