#!/usr/bin/env bash
# Installs the Debian packages a build target needs when any is missing.
# Quick and silent when everything is there already.
#   usage: scripts/ensure-deps.sh [PART...] [PACKAGE...]
#          scripts/ensure-deps.sh --parts     prints the PART names, one a line
# PARTs: lib (compiler, CMake, Ninja, OpenSSL headers; always included),
# test (GoogleTest), bench (Google Benchmark), ct (valgrind, for make
# test-ct), clang (the second compiler, for make test-clang), package
# (dpkg-shlibdeps),
# python (venv and setuptools for the Python package), fuzz (clang and
# libFuzzer for tests/fuzz), java (JDK, JNA and JUnit 5 for bindings/java),
# dotnet (Mono's C# compiler and runtime for bindings/dotnet), cobol
# (GnuCOBOL 3 for examples/cobol).
# Any other word is a
# Debian package name; NAME:ARCH of a foreign architecture (wine32:i386)
# first adds that architecture to dpkg. On a Linux distribution without apt
# it names what to install instead of failing. On any other system it
# stops: the library's POSIX layer is written for Linux and glibc (see
# docs/porting.md), so packages alone would not make it build.
set -euo pipefail

# PART|Debian packages|what they are, for systems without apt
part_table=(
  "lib|cmake ninja-build g++ pkg-config libssl-dev|a C++20 compiler (g++ 12 or clang 14), CMake 3.20 or later, Ninja, pkg-config, OpenSSL 3 with its headers"
  "test|libgtest-dev libgmock-dev python3 groff-base|GoogleTest and GoogleMock, Python 3 (the CLI tests read JSON with it), groff (the manual page's test renders it)"
  "bench|libbenchmark-dev|Google Benchmark"
  "ct|valgrind|valgrind (memcheck and its valgrind/memcheck.h) for the constant-time test"
  "clang|clang|clang 14, the second compiler the suite is built and run with"
  "package|dpkg-dev file|dpkg-dev (dpkg-shlibdeps, dpkg-deb)"
  "python|python3 python3-venv python3-setuptools python3-pip python3-wheel|Python 3 with venv, pip, setuptools and wheel"
  "fuzz|clang libclang-rt-14-dev|clang 14 with its libFuzzer and sanitizer runtimes"
  "java|default-jdk-headless libjna-java libjna-jni junit5|a JDK 11 or later (javac --release 8), JNA 5 (jna.jar and its native part), the JUnit 5 console launcher"
  "dotnet|mono-mcs mono-runtime libmono-system4.0-cil libmono-system-core4.0-cil|Mono 6 (the mcs C# compiler, the mono runtime, System and System.Core)"
  "cobol|gnucobol3|GnuCOBOL 3 (cobc and libcob)"
)
declare -A part_packages part_meaning
for row in "${part_table[@]}"; do
  IFS='|' read -r part listed meaning <<<"$row"
  part_packages[$part]="$listed"
  part_meaning[$part]="$meaning"
done

if [ "${1:-}" = --parts ]; then
  for row in "${part_table[@]}"; do echo "${row%%|*}"; done
  exit 0
fi

parts=(lib)
extra=()
for word in "$@"; do
  if [ -n "${part_packages[$word]+set}" ]; then
    [ "$word" = lib ] || parts+=("$word")
  else
    extra+=("$word")
  fi
done
packages=()
for part in "${parts[@]}"; do
  read -r -a listed <<<"${part_packages[$part]}"
  packages+=("${listed[@]}")
done
packages+=("${extra[@]}")

if [ "$(uname -s)" != Linux ]; then
  echo "ensure-deps: fernix builds on Linux with glibc (and for Windows, cross-built from Linux), not on $(uname -s):" >&2
  echo "  src/platform/posix uses Linux and glibc calls; docs/porting.md says what a port needs" >&2
  exit 1
fi
if ! command -v dpkg-query >/dev/null 2>&1 || ! command -v apt-get >/dev/null 2>&1; then
  # Nothing to ask: say what the build expects and let CMake check.
  echo "ensure-deps: no apt here, so nothing is installed automatically; this needs:" >&2
  for part in "${parts[@]}"; do echo "  - ${part_meaning[$part]}" >&2; done
  [ ${#extra[@]} -eq 0 ] || echo "  - ${extra[*]} (Debian names)" >&2
  echo "  (the Debian packages: ${packages[*]})" >&2
  exit 0
fi

# qemu-user runs the cipher tests on an emulated CPU with VAES (tests/CMakeLists.txt).
for part in "${parts[@]}"; do
  if [ "$part" = test ] && [ "$(uname -m)" = x86_64 ]; then packages+=(qemu-user); fi
done

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "installing: ${missing[*]}"
sudo=""
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null 2>&1 || {
    echo "ensure-deps: missing Debian packages: ${missing[*]}; install them as root (apt-get install ${missing[*]})" >&2
    exit 1
  }
  sudo="sudo"
fi
# The update that follows fetches the lists of an added architecture too.
native="$(dpkg --print-architecture)"
for p in "${missing[@]}"; do
  case "$p" in
    *:*)
      arch="${p##*:}"
      if [ "$arch" != "$native" ] && ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
        echo "adding the $arch architecture to dpkg"
        $sudo dpkg --add-architecture "$arch"
      fi
      ;;
  esac
done
# Another apt-get or dpkg (unattended upgrades, a second build) may hold the
# package lock: wait for it a few minutes instead of failing at once, and
# say who holds it.
lock_timeout=300
apt_get() {
  local holder
  holder="$(lslocks -n -o COMMAND,PID,PATH 2>/dev/null |
    awk '$3 ~ "^/var/lib/(dpkg/lock|apt/lists/lock)" { print $1 " (pid " $2 ")"; exit }' || true)"
  [ -z "$holder" ] || echo "ensure-deps: $holder holds the package lock; waiting for it, up to $lock_timeout s"
  $sudo apt-get -o DPkg::Lock::Timeout="$lock_timeout" "$@"
}
apt_get update -qq
DEBIAN_FRONTEND=noninteractive apt_get install -y -qq --no-install-recommends "${missing[@]}"
