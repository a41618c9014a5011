#!/bin/sh
# without_layer.sh VORTAX: the show, alone in a folder without the Direct3D 8 layer's module,
# asked for the Direct3D 8 renderer, ends with the renderer's fatal box and the fatal status.
folder=$(mktemp -d) || exit 1
cp "$1" "$folder/vortax"
out=$(GLARN_MESSAGEBOX=stderr "$folder/vortax" --window --renderer d3d8 2>&1)
status=$?
rm -rf "$folder"
echo "$out"
[ "$status" -eq 255 ] || { echo "status $status, not 255"; exit 1; }
echo "$out" | grep -q '^fatal error!: (int)(D3D_Library = LoadLibrary("d3d8.so")) (file k3d_init([0-9]*)) returned 0x0$'
