#!/usr/bin/env bash
# The one test command: installs what is missing, builds with warnings as errors,
# then runs every test inside a private D-Bus session with Xvfb, an unlocked keyring
# and a PulseAudio null sink. Extra arguments go to ctest (for example -L unit).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${QUVO_BUILD_DIR:-$root/build}

bash "$root/scripts/packages.sh"
cmake -S "$root" -B "$build" -G Ninja -DQUVO_WERROR=ON -DQUVO_TEST_DRIVER=ON
cmake --build "$build" -j"$(nproc)"
exec bash "$root/scripts/test-session.sh" "$build" "$@"
