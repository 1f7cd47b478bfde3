#!/usr/bin/env bash
# Install what is missing, build with warnings as errors and with Qt's and the standard library's
# checks on (an index error fails its test), then run every test.
#   ./test.sh             the usual build, in build-test
#   ./test.sh --sanitize  the same suite under AddressSanitizer and UndefinedBehaviorSanitizer, in build-asan
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
case "${1:-}" in
  "")
    build="$here/build-test"
    "$here/tools/setup.sh" "$build" -DCLARVEL_WERROR=ON -DCLARVEL_ASSERTIONS=ON
    ;;
  --sanitize)
    build="$here/build-asan"
    "$here/tools/setup.sh" "$build" -DCLARVEL_SANITIZE=ON -DCLARVEL_ASSERTIONS=ON -DCLARVEL_BENCH=OFF
    ;;
  *)
    echo "usage: $0 [--sanitize]" >&2
    exit 2
    ;;
esac
export QT_QPA_PLATFORM=offscreen TZ=Europe/Paris LANG=C.UTF-8
unset LC_ALL || true
cd "$build"
ctest --output-on-failure -j "$(nproc)" --timeout 300
