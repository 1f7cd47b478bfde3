#!/usr/bin/env bash
# Shared set-up of run.sh and test.sh: install what is missing, then configure and build.
# Usage: tools/setup.sh BUILD_DIR [extra cmake arguments...]
set -euo pipefail

PACKAGES=(build-essential cmake ninja-build pkg-config qt6-base-dev libsqlite3-dev libsqlitecpp-dev
          libcurl4-openssl-dev libssl-dev rapidjson-dev libxlsxwriter-dev libgtest-dev libgmock-dev
          libcpp-httplib-dev libbenchmark-dev python3 python3-aiosmtpd ofx python3-ofxparse hledger sqlite3
          fonts-dejavu-core openssl xvfb xauth qt6-translations-l10n util-linux)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installation des paquets manquants : ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

build_dir="$1"; shift
cmake -S "$(dirname "$0")/.." -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
cmake --build "$build_dir" -j "$(nproc)"
