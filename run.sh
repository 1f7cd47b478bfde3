#!/usr/bin/env bash
# Install what is missing, build, then start Clarvel (arguments are passed to the program).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
"$here/tools/setup.sh" "$here/build" -DCLARVEL_TESTS=OFF -DCLARVEL_BENCH=OFF
exec "$here/build/clarvel" "$@"
