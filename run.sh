#!/usr/bin/env bash
# Installs what is missing, builds, and plays the show.
set -euo pipefail
cd "$(dirname "$0")"
tools/install-packages.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release > /dev/null
cmake --build build -j"$(nproc)"
# The show carries no data archive yet: the bare program runs and reports the missing archive.
exec build/vortax-bare
