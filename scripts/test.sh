#!/usr/bin/env bash
# The one test command: installs what is missing, builds with warnings as errors,
# then runs every test inside a private D-Bus session with Xvfb, an unlocked keyring
# and a PulseAudio null sink. Extra arguments go to ctest (for example -L unit).
#
# A second tree beside the build folder ("<build>-asan") holds the `unit` tests built with
# AddressSanitizer and UndefinedBehaviorSanitizer; they run there too, in every run.
# QUVO_SANITIZE=0 leaves that tree out (a quicker local run; CI never sets it).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${QUVO_BUILD_DIR:-$root/build}
sanitized=${build%/}-asan

bash "$root/scripts/packages.sh"
cmake -S "$root" -B "$build" -G Ninja -DQUVO_WERROR=ON -DQUVO_TEST_DRIVER=ON
cmake --build "$build" -j"$(nproc)"

if [ "${QUVO_SANITIZE:-1}" != 0 ]; then
  # The sanitized tree compiles through the same launcher (compiler cache) as the build.
  launcher=$(sed -n 's/^CMAKE_CXX_COMPILER_LAUNCHER:[A-Z]*=//p' "$build/CMakeCache.txt")
  cmake -S "$root" -B "$sanitized" -G Ninja -DQUVO_WERROR=ON -DQUVO_SANITIZE=ON \
    -DQUVO_BUILD_BENCH=OFF -DQUVO_TEST_DRIVER=ON \
    ${launcher:+"-DCMAKE_CXX_COMPILER_LAUNCHER=$launcher" "-DCMAKE_C_COMPILER_LAUNCHER=$launcher"}
  cmake --build "$sanitized" -j"$(nproc)" --target quvo_unit_tests
  export QUVO_SANITIZED_BUILD=$sanitized
fi
exec dbus-run-session -- bash "$root/scripts/test-session.sh" "$build" "$@"
