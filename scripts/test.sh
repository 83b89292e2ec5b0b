#!/bin/bash
# Sets up, builds and runs the whole test suite: a normal build, then one under AddressSanitizer
# and UndefinedBehaviorSanitizer. Window tests run on a private X server (Xvfb).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh

# A private X server, so tests never touch the user's desktop and keyboard focus.
xvfb_pid=""
cleanup() { [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true; }
trap cleanup EXIT
for n in $(seq 91 120); do
    [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] && continue
    Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp -noreset >/dev/null 2>&1 &
    xvfb_pid=$!
    export DISPLAY=":$n"
    break
done
for _ in $(seq 1 50); do
    xdpyinfo >/dev/null 2>&1 && break
    sleep 0.1
done
xdpyinfo >/dev/null 2>&1 || { echo "Xvfb did not start"; exit 1; }

jobs="$(nproc)"
[ "$jobs" -gt 4 ] && jobs=4

scripts/build.sh build
(cd build && ctest --output-on-failure -j "$jobs")

# Allegro and X11 are not built with the sanitizers; their own allocations are not ours.
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
scripts/build.sh build-sanitize -DHALCOT_SANITIZE=ON -DHALCOT_BENCH=OFF
(cd build-sanitize && ctest --output-on-failure -j "$jobs")
echo "all tests passed"
