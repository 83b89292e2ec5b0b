#!/bin/sh
# Sets up, builds and runs halcot: on the demo cartridge (on the console's own clock), or on the
# cartridge and options given.
#   scripts/run.sh                       the demo cartridge, in console mode
#   scripts/run.sh game.vb -dspmode side any cartridge, with options
set -eu
here="$(cd "$(dirname "$0")/.." && pwd)"
"$here/scripts/setup.sh"
"$here/scripts/build.sh" "$here/build"
if [ $# -eq 0 ]; then
    exec "$here/build/halcot" "$here/build/demo.vb" -console
fi
exec "$here/build/halcot" "$@"
