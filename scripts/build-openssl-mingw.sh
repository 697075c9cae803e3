#!/usr/bin/env bash
# Builds static libssl and libcrypto for Windows (MinGW-w64), x64 or x86,
# from Debian's own openssl source package, because Debian ships no MinGW
# build of them. The result is cached outside the work tree, per
# architecture and keyed by the SHA-256 of the upstream tarball, so a second
# run on the same machine only checks the key. Prints the install directory
# (include/, lib/) as its last line.
#   scripts/build-openssl-mingw.sh [x64|x86]
set -euo pipefail

case "${1:-x64}" in
  x64) cross=x86_64-w64-mingw32- target=mingw64 cache_name=openssl-mingw64 ;;
  x86) cross=i686-w64-mingw32- target=mingw cache_name=openssl-mingw32 ;;
  *) echo "usage: build-openssl-mingw.sh [x64|x86]" >&2; exit 2 ;;
esac
jobs="${JOBS:-$(nproc 2>/dev/null || echo 2)}"
cache_root="${FERNIX_CACHE_DIR:-${XDG_CACHE_HOME:-${HOME:-/tmp}/.cache}/fernix}"

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"

log() { echo "build-openssl-mingw: $*" >&2; }

# Source entries mirroring the binary ones, so apt-get source can find openssl.
enable_deb_src() {
  if grep -rqsE '^(Types:.*deb-src|deb-src )' /etc/apt/sources.list /etc/apt/sources.list.d/; then
    return
  fi
  log "enabling Debian source entries"
  local f
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    sed 's/^Types:.*$/Types: deb-src/' "$f" | $sudo tee "/etc/apt/sources.list.d/fernix-src-$(basename "$f")" >/dev/null
  done
  if [ -f /etc/apt/sources.list ] && grep -qE '^deb ' /etc/apt/sources.list; then
    grep -E '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' \
      | $sudo tee /etc/apt/sources.list.d/fernix-src.list >/dev/null
  fi
  $sudo apt-get update -qq
}

# "'uri' file size SHA256:hex" of the upstream tarball of one source
# version, without downloading it.
tarball_line() {
  (cd /tmp && apt-get source --print-uris "openssl=$1" 2>/dev/null) \
    | grep -E "\.orig\.tar\.[a-z0-9]+' " | head -n 1
}

source_versions() {
  apt-cache showsrc openssl 2>/dev/null | awk '/^Version:/ {print $2}' | sort -rV | uniq
}

cached() {
  [ -f "$1/lib/libssl.a" ] && [ -f "$1/lib/libcrypto.a" ] && [ -f "$1/include/openssl/ssl.h" ]
}

enable_deb_src
versions="$(source_versions)"
if [ -z "$versions" ]; then
  $sudo apt-get update -qq
  versions="$(source_versions)"
fi
[ -n "$versions" ] || { log "apt-cache finds no openssl source package"; exit 1; }

command -v "${cross}gcc" >/dev/null || { log "${cross}gcc is missing (its g++-mingw-w64 package)"; exit 1; }
work="$(mktemp -d "${TMPDIR:-/tmp}/fernix-openssl.XXXXXX")"
trap 'rm -rf "$work"' EXIT

# Newest source version first. Only the upstream tarball is used, so a
# mirror that lacks the version's Debian files still serves.
tarball=""
for version in $versions; do
  line="$(tarball_line "$version" || true)"
  [ -n "$line" ] || continue
  name="$(echo "$line" | awk '{print $2}')"
  sha256="$(echo "$line" | grep -oE 'SHA256:[0-9a-f]{64}' | cut -d: -f2)"
  [ -n "$sha256" ] || continue
  prefix="$cache_root/$cache_name-$sha256"
  licence_only=""
  if cached "$prefix"; then
    if [ -f "$prefix/LICENSE.txt" ]; then
      log "cached: $prefix ($name)"
      echo "$prefix"
      exit 0
    fi
    # An entry from before the licence was kept: the tarball has it.
    licence_only=1
  fi
  log "downloading $name"
  (cd "$work" && apt-get source --download-only -qq "openssl=$version" >/dev/null 2>&1) || true
  if [ -f "$work/$name" ] && echo "$sha256  $work/$name" | sha256sum -c --quiet - >/dev/null 2>&1; then
    tarball="$name"
    break
  fi
  log "$name could not be fetched whole; trying an older version"
  rm -f "$work/$name"
done
[ -n "$tarball" ] || { log "no openssl source tarball could be fetched"; exit 1; }

# The licence goes with every build that links OpenSSL in.
if [ -n "$licence_only" ]; then
  tar -xOf "$work/$tarball" --wildcards '*/LICENSE.txt' >"$prefix/.LICENSE.txt.new"
  mv "$prefix/.LICENSE.txt.new" "$prefix/LICENSE.txt"
  log "licence added: $prefix"
  echo "$prefix"
  exit 0
fi

log "building $tarball for $target"
mkdir "$work/src"
tar -xf "$work/$tarball" -C "$work/src" --strip-components=1
(
  cd "$work/src"
  ./Configure "$target" no-shared no-tests --cross-compile-prefix="$cross" \
    --prefix=/ --libdir=lib >"$work/configure.log" 2>&1 \
    || { tail -n 40 "$work/configure.log" >&2; exit 1; }
  make build_libs -j"$jobs" >"$work/make.log" 2>&1 \
    || { tail -n 60 "$work/make.log" >&2; exit 1; }
)

# Assemble beside the final place and rename, so an interrupted run never
# leaves a half-filled cache entry behind.
mkdir -p "$cache_root"
staging="$(mktemp -d "$cache_root/.$cache_name.XXXXXX")"
mkdir -p "$staging/lib" "$staging/include"
cp "$work/src/libssl.a" "$work/src/libcrypto.a" "$staging/lib/"
cp -r "$work/src/include/openssl" "$staging/include/"
cp "$work/src/LICENSE.txt" "$staging/"
rm -rf "$prefix"
mv "$staging" "$prefix"
log "installed: $prefix"
echo "$prefix"
