#!/usr/bin/env bash
# The run command: installs what is missing, builds, starts the stand-in server on
# loopback and the program pointed at it.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${QUVO_BUILD_DIR:-$root/build}

bash "$root/scripts/packages.sh"
# The program a person runs carries no test driver, whatever a test build left in the cache.
cmake -S "$root" -B "$build" -G Ninja -DQUVO_TEST_DRIVER=OFF
cmake --build "$build" -j"$(nproc)"

if [ -x "$build/server/quvo-server" ]; then
  data=${XDG_DATA_HOME:-$HOME/.local/share}/quvo-server
  mkdir -p "$data"
  "$build/server/quvo-server" --listen "127.0.0.1:${QUVO_PORT:-8787}" --db "$data/quvo.db" &
  echo "Codes that quvo-server e-mails (sign-up, sign-in, password reset) are saved as .eml files in $data/mail"
  server=$!
  trap 'kill $server 2>/dev/null' EXIT
  export QUVO_DEFAULT_SERVER="http://127.0.0.1:${QUVO_PORT:-8787}"
fi
if [ -x "$build/bin/quvo_remote" ]; then
  "$build/bin/quvo_remote" "$@"
else
  echo "Built everything in $build; the program itself does not exist yet."
fi
