#!/bin/sh
# Builds a seed corpus of real archives for zip_reader_fuzz in the folder given (created when
# missing): stored, deflated, written by Python's zipfile, with a data descriptor, with a
# folder entry, and with several members.
set -e
out=${1:?usage: make_zip_seeds.sh corpus-folder}
mkdir -p "$out"
out=$(cd "$out" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
python3 -c 'import random; random.seed(7); open("game.vb","wb").write(bytes(random.randrange(256) for _ in range(600)) + b"VB" * 700)'
mkdir roms && cp game.vb roms/
zip -q -0 "$out/stored.zip" game.vb
zip -q -9 "$out/deflated.zip" game.vb
zip -q -9 -r "$out/folder.zip" roms
python3 -c 'import zipfile
z = zipfile.ZipFile("'"$out"'/python.zip", "w", zipfile.ZIP_DEFLATED)
z.writestr("a.vb", b"abc" * 300); z.writestr("Sub/b.vb", b"x" * 50)
z.writestr(zipfile.ZipInfo("c.vb"), b"stored"); z.close()'
python3 -c 'import sys, zipfile
z = zipfile.ZipFile(sys.stdout.buffer, "w", zipfile.ZIP_DEFLATED)
z.writestr("game.vb", open("game.vb", "rb").read()); z.close()' | cat > "$out/descriptor.zip"
