#!/bin/sh
# Installs, from Debian's packages, everything the build, the tests and the program need.
# Quick when everything is already there.
set -eu

packages="build-essential cmake pkg-config liballegro4-dev zlib1g-dev libpng-dev libgtest-dev
libbenchmark-dev xvfb xauth xdotool x11-utils libx11-dev zip unzip python3 python3-pil python3-numpy
imagemagick clang clang-format libclang-rt-14-dev util-linux retroarch retroarch-dev dbus
dbus-x11 openbox"

missing=""
for p in $packages; do
    if ! dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $p"
    fi
done

if [ -n "$missing" ]; then
    echo "installing:$missing"
    sudo_cmd=""
    [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
    $sudo_cmd apt-get update -qq
    # shellcheck disable=SC2086
    DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq $missing
fi
