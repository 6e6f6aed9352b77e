#!/usr/bin/env bash
# Each plug-in module exports its descriptor and, on Windows, imports nothing but
# operating-system DLLs and carries the inflate backend the build chose (its
# libdeflate is linked in, not imported); the Windows programs given after
# BACKEND (psdinfo.exe in a build folder; none in dist/) import only the system.
# usage: check_module_symbols.sh PLATFORM FOLDER [BACKEND [PROGRAM...]]
set -u
platform=$1
folder=$2
backend=${3:-zlib}
programs=("${@:4}")
failed=0

# Fails when the Windows binary imports a DLL that is not part of the system.
check_system_imports() {
  local binary=$1 dump=$2 dll
  for dll in $(printf '%s\n' "$dump" | sed -n 's/^\s*DLL Name: //p' | sort -u); do
    case "${dll,,}" in
      kernel32.dll|msvcrt.dll|user32.dll|advapi32.dll|ntdll.dll|ucrtbase.dll|api-ms-win-*) ;;
      *) echo "$binary imports $dll, which is not part of the operating system"; failed=1 ;;
    esac
  done
}
for release in 2015 2020 lw116; do
  if [ "$platform" = windows ]; then
    module="$folder/kavri_Quor_64_$release.dll"
    dump=$(x86_64-w64-mingw32-objdump -p "$module") || { echo "cannot read $module"; failed=1; continue; }
    check_system_imports "$module" "$dump"
    if [ "$backend" = libdeflate ] && ! x86_64-w64-mingw32-objdump -t "$module" | grep -q 'libdeflate_zlib_decompress'; then
      echo "$module was built with libdeflate but does not contain it"; failed=1
    fi
    if ! printf '%s\n' "$dump" | grep -Eq '^\s*\[\s*[0-9]+\] _mod_descrip$'; then
      echo "$module does not export _mod_descrip"; failed=1
    fi
    exports=$(printf '%s\n' "$dump" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | grep -Ec '^\s*\[\s*[0-9]+\]')
    [ "$exports" = 1 ] || { echo "$module exports $exports symbols, expected only _mod_descrip"; failed=1; }
  else
    module="$folder/kavri_Quor_64_$release.so"
    exported=$(nm -D --defined-only "$module" | awk '{print $3}' | grep -v '^__odr_asan\|^_init$\|^_fini$\|^_edata$\|^_end$\|^__bss_start$')
    if [ "$exported" != "_mod_descrip" ]; then
      echo "$module exports: $exported (expected only _mod_descrip)"; failed=1
    fi
  fi
  echo "$module: checked"
done
if [ "$platform" = windows ]; then
  for program in "${programs[@]}"; do
    dump=$(x86_64-w64-mingw32-objdump -p "$folder/$program") || { echo "cannot read $program"; failed=1; continue; }
    check_system_imports "$folder/$program" "$dump"
    echo "$folder/$program: checked"
  done
fi
exit $failed
