#!/usr/bin/env bash
# Install what is missing, build with warnings as errors, then run every test.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
"$here/tools/setup.sh" "$here/build-test" -DCLARVEL_WERROR=ON
export QT_QPA_PLATFORM=offscreen TZ=Europe/Paris LANG=C.UTF-8
unset LC_ALL || true
cd "$here/build-test"
ctest --output-on-failure -j "$(nproc)" --timeout 300
