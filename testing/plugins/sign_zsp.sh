#!/bin/sh
# Lays out one signed zsp test plug-in: sign_zsp.sh KEY LIBRARY FOLDER NAME [flip]
# FOLDER gets plugin.so and zsp.json; with "flip" one byte of the copy is changed after signing.
set -e
key=$1 lib=$2 dir=$3 name=$4
mkdir -p "$dir"
cp "$lib" "$dir/plugin.so.new"
sig=$(openssl dgst -sm3 -sign "$key" -sigopt distid:1234567812345678 "$dir/plugin.so.new" | base64 -w0)
if [ "$5" = flip ]; then
  python3 -c 'import sys; p = sys.argv[1]; b = bytearray(open(p, "rb").read()); b[4096] ^= 1; open(p, "wb").write(b)' "$dir/plugin.so.new"
fi
mv "$dir/plugin.so.new" "$dir/plugin.so"
printf '{"name": "%s", "path": "plugin.so", "signature": "%s"}\n' "$name" "$sig" > "$dir/zsp.json"
