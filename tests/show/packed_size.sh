#!/usr/bin/env bash
# The size of the show's packed data against zlib at level 9 over the same files: the archive
# vortax carries (its size less the bare program's), as built and packed solid, against each
# file deflated alone and the whole folder deflated as one stream (a tar of it). zlib's level 9
# is measured with gzip -9 -n, whose frame (18 bytes, no name) is taken off and zlib's (6 bytes)
# put on.
# Usage: tests/show/packed_size.sh [BUILD_DIR]   (default: build)
set -euo pipefail
build=${1:-build}
data=$build/content/data
pack=$build/tools/pack/glarn-pack
[[ -x $pack && -f $build/vortax && -d $data ]] || { echo "packed_size.sh: build the show first ($build/vortax)" >&2; exit 1; }

size() { stat -c %s "$1"; }
zlib9() { echo $(( $(gzip -9 -n -c "$1" | wc -c) - 18 + 6 )); }

bare=$(size "$build/vortax-bare")
packed=$(( $(size "$build/vortax") - bare ))
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"$pack" pack --solid "$build/vortax-bare" "$data" "$tmp/solid" > /dev/null
solid=$(( $(size "$tmp/solid") - bare ))

raw=0 each=0
printf '%-20s %10s %10s %10s\n' file bytes zlib-9 archive
while IFS= read -r name; do
  bytes=$(size "$data/$name")
  z=$(zlib9 "$data/$name")
  member=$("$pack" list "$build/vortax" | awk -v n="data\\\\$name" '$NF == n { print $2 }')
  printf '%-20s %10d %10d %10s\n' "$name" "$bytes" "$z" "$member"
  raw=$((raw + bytes)) each=$((each + z))
done < <(cd "$data" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)
(cd "$data" && LC_ALL=C find . -type f | LC_ALL=C sort | tar -cf "$tmp/all.tar" --mtime=@0 --owner=0 --group=0 -T -)
whole=$(zlib9 "$tmp/all.tar")

echo
echo "data files:                      $raw bytes"
echo "archive in vortax:               $packed bytes ($(( packed * 1000 / raw )) per mille of the files)"
echo "archive packed solid:            $solid bytes"
echo "zlib -9, each file alone:        $each bytes (archive / zlib: $(( packed * 1000 / each )) per mille)"
echo "zlib -9, the folder as one tar:  $whole bytes (solid archive / zlib: $(( solid * 1000 / whole )) per mille)"
