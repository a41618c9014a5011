#!/usr/bin/env bash
# Installs what is missing, builds, and plays the show full screen (options such as --window are
# handed to the show).
set -euo pipefail
cd "$(dirname "$0")"
tools/install-packages.sh
# Both scripts share build/ and say their whole configuration, so that either one works after the other.
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DGLARN_WERROR=OFF > /dev/null
cmake --build build -j"$(nproc)"
if [ -x build/vortax ]; then
  exec build/vortax "$@"
fi
echo "run.sh: the show's data is not built (no build/vortax); running the bare program, which has no data archive" >&2
exec build/vortax-bare "$@"
