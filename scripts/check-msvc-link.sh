#!/usr/bin/env bash
# Links tests/support/windows/msvc_host/host.c against the build's
# fernix.lib as an MSVC toolchain would (clang for the MSVC target,
# lld-link, SafeSEH enforced on x86) and runs it under Wine beside
# fernix.dll. The Wine prefix and server come from the environment.
#   scripts/check-msvc-link.sh WINDOWS_BUILD x64|x86 WINE
set -euo pipefail
cd "$(dirname "$0")/.."
build="$(realpath "${1:?usage: check-msvc-link.sh WINDOWS_BUILD x64|x86 WINE}")"
arch="${2:?}"
wine="${3:?}"
root="$PWD"
sources="$root/tests/support/windows/msvc_host"

work="$(mktemp -d "${TMPDIR:-/tmp}/fernix-msvc-link.XXXXXX")"
trap 'rm -rf "$work"' EXIT
case "$arch" in
  x86) target=i686-pc-windows-msvc machine=X86 dlltool=(-m i386 -k) link=(/safeseh)
       cp "$sources/kernel32.def" "$work/kernel32.def" ;;
  x64) target=x86_64-pc-windows-msvc machine=X64 dlltool=(-m i386:x86-64) link=()
       sed 's/@[0-9]*$//' "$sources/kernel32.def" >"$work/kernel32.def" ;;
  *) echo "check-msvc-link: unknown architecture $arch" >&2; exit 2 ;;
esac
cd "$work"
llvm-dlltool "${dlltool[@]}" -d kernel32.def -l kernel32.lib
clang --target="$target" -ffreestanding -fno-builtin -O2 -Wall -Wextra -Werror \
  -I"$root/include" -c "$sources/host.c" -o host.obj
lld-link /nologo /machine:"$machine" /subsystem:console /entry:HostMain /nodefaultlib "${link[@]}" \
  host.obj "$build/fernix.lib" kernel32.lib /out:host.exe
cp "$build/fernix.dll" .
output="$("$wine" host.exe | tr -d '\r')"
echo "$output"
[ "$output" = "fernix.lib host: ok" ] || { echo "check-msvc-link: the host failed" >&2; exit 1; }
