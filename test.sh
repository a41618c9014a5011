#!/usr/bin/env bash
# Installs what is missing, builds with warnings as errors, and runs every test: the unit and
# system tests (under Xvfb and a PulseAudio null sink when no display or sound server is there),
# then each fuzz target for a bounded time under AddressSanitizer, from its seed corpus (the seed
# folders and generated seeds that tests/CMakeLists.txt gives it).
set -euo pipefail
cd "$(dirname "$0")"
tools/install-packages.sh

jobs=$(nproc)
# Both scripts share build/ and say their whole configuration, so that either one works after the other.
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DGLARN_WERROR=ON > /dev/null
cmake --build build -j"$jobs"
cmake -S . -B build-fuzz -DGLARN_FUZZ=ON -DGLARN_WERROR=ON \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ > /dev/null
cmake --build build-fuzz -j"$jobs"

started=()
cleanup() {
  for pid in "${started[@]}"; do kill "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT

if [[ -z "${DISPLAY:-}" ]]; then
  # Xvfb picks a free display itself and writes its number, so that runs side by side each get one.
  displayfile=$(mktemp)
  Xvfb -displayfd 3 -screen 0 1280x720x24 -nolisten tcp 3> "$displayfile" > /dev/null 2>&1 &
  started+=($!)
  for _ in $(seq 50); do [[ -s "$displayfile" ]] && break; sleep 0.1; done
  export DISPLAY=":$(head -n1 "$displayfile")"
  rm -f "$displayfile"
fi

if ! pactl info > /dev/null 2>&1; then
  export XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-$(mktemp -d)}"
  pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit \
    --load="module-null-sink sink_name=glarn_null rate=44100 channels=2" \
    --load="module-native-protocol-unix" --load="module-always-sink" > /dev/null 2>&1 &
  started+=($!)
  for _ in $(seq 50); do pactl info > /dev/null 2>&1 && break; sleep 0.1; done
  pactl set-default-sink glarn_null
fi

ctest --test-dir build --output-on-failure -j"$jobs"
ctest --test-dir build-fuzz --output-on-failure -j"$jobs"
