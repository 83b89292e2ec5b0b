#!/bin/sh
# Builds and runs every benchmark (or those whose names are given), printing their figures.
#   scripts/bench.sh                  all of them
#   scripts/bench.sh cpu_bench        one
set -eu
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh build
if [ $# -eq 0 ]; then
    set -- $(cd build && ls *_bench 2>/dev/null)
fi
for b in "$@"; do
    echo "== $b"
    "build/$b"
done
