#!/bin/bash
# Sets up, checks the formatting, builds the core alone without the window's libraries, and
# builds and runs the whole test suite: with gcc, with clang (both treating warnings as errors),
# then under AddressSanitizer and UndefinedBehaviorSanitizer; last, the zip reader's fuzzer for
# 30 seconds. Window tests run on a private X server (Xvfb).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh

# Every C++ file as .clang-format has it (the tracked ones; outside a checkout, every one).
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git ls-files -z '*.cpp' '*.h'
else
    find . -path './build*' -prune -o \( -name '*.cpp' -o -name '*.h' \) -print0
fi | xargs -0 clang-format --dry-run --Werror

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

# The core includes nothing of its front ends nor of the window's libraries.
core_files="cpu bus machine video/renderer.* video/frame_buffers.* video/vip_formats.* video/surface.h"
# shellcheck disable=SC2086
if grep -rnE '#include [<"](allegro|X11/|frame/|platform/|debug/|headless/|tests/|video/(display|presentation|frame_loop|console_loop|window_scaling|frame_pacing|picture_file))' $core_files; then
    echo "the core includes a front end's header"
    exit 1
fi

# The core alone, configured without the window's libraries: the machine's library and the
# headless program build and link, and the program runs the demo with no display.
scripts/build.sh build-core -DHALCOT_FRONT_END=OFF -DHALCOT_WERROR=ON
env -u DISPLAY build-core/halcot_headless build-core/demo.vb 100
# The libretro core is built there too, and needs nothing of the window's libraries.
test -f build-core/halcot_libretro.so || { echo "no libretro core in the core-only build"; exit 1; }
if ldd build-core/halcot_libretro.so | grep -qiE 'alleg|libX11'; then
    echo "the libretro core links a window library"
    exit 1
fi

jobs="$(nproc)"
[ "$jobs" -gt 4 ] && jobs=4

scripts/build.sh build -DHALCOT_WERROR=ON
(cd build && ctest --output-on-failure -j "$jobs")

CC=clang CXX=clang++ scripts/build.sh build-clang -DHALCOT_WERROR=ON -DHALCOT_BENCH=OFF
(cd build-clang && ctest --output-on-failure -j "$jobs")

# Allegro and X11 are not built with the sanitizers; their own allocations are not ours.
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
scripts/build.sh build-sanitize -DHALCOT_SANITIZE=ON -DHALCOT_BENCH=OFF
(cd build-sanitize && ctest --output-on-failure -j "$jobs")

# The fuzzer starts from real archives; a crash leaves its input in build-fuzz/crash-*.
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHALCOT_FUZZ=ON \
    -DHALCOT_TESTS=OFF -DHALCOT_BENCH=OFF >/dev/null
cmake --build build-fuzz -j "$(nproc)" --target zip_reader_fuzz
rm -rf build-fuzz/corpus
tests/fuzz/make_zip_seeds.sh build-fuzz/corpus >/dev/null
build-fuzz/zip_reader_fuzz -max_total_time=30 -max_len=20000 -print_final_stats=0 \
    -artifact_prefix=build-fuzz/crash- build-fuzz/corpus 2>build-fuzz/fuzz.log ||
    { tail -40 build-fuzz/fuzz.log; echo "the zip reader's fuzzer found a crash"; exit 1; }
echo "all tests passed"
