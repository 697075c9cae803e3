#!/usr/bin/env bash
# Installs the Debian packages the build needs when any is missing. Quick
# and silent when everything is there already.
set -euo pipefail

packages=(cmake ninja-build g++ pkg-config libssl-dev libgtest-dev libgmock-dev libbenchmark-dev "$@")
# qemu-user runs the cipher tests on an emulated CPU with VAES (tests/CMakeLists.txt).
if [ "$(uname -m)" = x86_64 ]; then packages+=(qemu-user); fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
