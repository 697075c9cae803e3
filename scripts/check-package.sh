#!/usr/bin/env bash
# Checks the Debian package `make package` made: its control fields, then
# its files unpacked into a scratch root (no installation) used by the C
# examples as a host developer would use the installed package.
#   usage: scripts/check-package.sh [BUILD_DIR]   (default build)
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
scripts/ensure-deps.sh package
version="$(sed -n 's/^#define FERNIX_VERSION_STRING "\(.*\)"$/\1/p' include/fernix.h)"
debs=("$build"/fernix_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || { echo "expected one fernix_*.deb in $build: ${debs[*]}" >&2; exit 1; }
deb="${debs[0]}"
echo "== $deb"

field() { dpkg-deb -f "$deb" "$1"; }
problems=0
expect() {  # expect FIELD PATTERN: the field matches the extended regular expression
  local value
  value="$(field "$1")"
  if grep -Eq "$2" <<<"$value"; then echo "  $1: $value"; else echo "  $1: '$value' does not match $2" >&2; problems=1; fi
}
expect Package '^fernix$'
expect Version "^${version//./\\.}$"
expect Architecture "^$(dpkg --print-architecture)$"
# docs/packaging.md names the packages Depends lists, no more and no fewer.
listed="$(tr '\n' ' ' <docs/packaging.md | grep -o 'computed by `dpkg-shlibdeps` ([^)]*)' | sed 's/.*(//; s/)$//; s/, */\n/g' | sort)"
depends="$(field Depends | sed 's/ *([^)]*)//g; s/, */\n/g' | sort)"
if [ -n "$listed" ] && [ "$listed" = "$depends" ]; then
  echo "  Depends: $(field Depends) (as docs/packaging.md lists)"
else
  echo "  Depends: '$(field Depends)', but docs/packaging.md lists '$(echo $listed)'" >&2
  problems=1
fi
expect Description 'License: Apache-2\.0'
[ "$problems" -eq 0 ] || exit 1

root="$(mktemp -d)"
trap 'rm -rf "$root"' EXIT
dpkg -x "$deb" "$root"
# The library where a packager's build for /usr installs it: the multiarch directory.
lib="usr/lib/$(gcc -print-multiarch)"
for file in usr/bin/fernix usr/include/fernix.h usr/include/fernix.hpp "$lib/libfernix.so.1" "$lib/libfernix.a" \
            "$lib/pkgconfig/fernix.pc" "$lib/cmake/fernix/fernixConfig.cmake" usr/share/doc/fernix/copyright \
            usr/share/man/man1/fernix.1.gz; do
  [ -e "$root/$file" ] || { echo "the package lacks /$file" >&2; exit 1; }
done
[ "$("$root/usr/bin/fernix" --version)" = "fernix $version" ] || { echo "the packaged fernix is not $version" >&2; exit 1; }
scripts/check-examples.sh --prefix "$root/usr"
echo "== package passed"
