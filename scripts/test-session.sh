#!/usr/bin/env bash
# Starts the desktop services the tests use (a session bus of their own among them), runs
# ctest, and stops the services again whatever the outcome. With `--run COMMAND ARGS…` after
# the build folder it runs that command there instead of ctest (a benchmark that needs them).
set -uo pipefail
build=$1; shift
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

work=$(mktemp -d /tmp/quvo-test.XXXXXX)
export XDG_RUNTIME_DIR=$work/runtime HOME=$work/home
export XDG_CONFIG_HOME=$HOME/.config XDG_DATA_HOME=$HOME/.local/share XDG_CACHE_HOME=$HOME/.cache
mkdir -p "$XDG_RUNTIME_DIR" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME"
chmod 700 "$XDG_RUNTIME_DIR"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  pulseaudio --kill 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# The tests' own session bus: the system's services minus the desktop portal's. Where the
# portal is installed and activatable, every GTK program's start waits for it (up to the
# 25 s D-Bus time-out) on a bus whose services lack the display. Tests of the portal start
# the desktop and its bus themselves; programs that a test runs on a bus of their own use
# this configuration too (QUVO_TEST_BUS_CONFIG).
mkdir -p "$work/bus/services"
for dir in /usr/local/share/dbus-1/services /usr/share/dbus-1/services; do
  for f in "$dir"/*.service; do
    [ -e "$f" ] || continue
    case "${f##*/}" in org.freedesktop.portal.*|org.freedesktop.impl.portal.*) continue ;; esac
    ln -sf "$f" "$work/bus/services/"
  done
done
sed "s|<standard_session_servicedirs */>|<servicedir>$work/bus/services</servicedir>|" \
  /usr/share/dbus-1/session.conf >"$work/bus/session.conf"
export QUVO_TEST_BUS_CONFIG=$work/bus/session.conf
dbus-daemon --config-file="$QUVO_TEST_BUS_CONFIG" --fork --print-address=3 --print-pid=4 \
  3>"$work/bus/address" 4>"$work/bus/pid"
pids+=("$(cat "$work/bus/pid")")
DBUS_SESSION_BUS_ADDRESS=$(cat "$work/bus/address")
export DBUS_SESSION_BUS_ADDRESS

# Xvfb on a free display that it picks itself; -noreset keeps RandR monitors between clients.
Xvfb -displayfd 3 -screen 0 1920x1080x24 -noreset -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 1 200); do [ -s "$work/display" ] && break; sleep 0.05; done
export DISPLAY=":$(head -n1 "$work/display")"

# An unlocked login keyring in this D-Bus session (an empty password makes it prompt).
mkdir -p "$XDG_DATA_HOME/keyrings"
eval "$(printf 'quvo-test' | gnome-keyring-daemon --daemonize --unlock --components=secrets 2>/dev/null)" || true
eval "$(gnome-keyring-daemon --start --components=secrets 2>/dev/null)" || true
export GNOME_KEYRING_CONTROL SSH_AUTH_SOCK 2>/dev/null || true

# PulseAudio with a null sink only (no sound card here).
pulseaudio --daemonize=yes --exit-idle-time=-1 --disallow-exit -n \
  --load="module-native-protocol-unix" --load="module-null-sink" \
  --load="module-always-sink" >"$work/pulse.log" 2>&1 || echo "warning: PulseAudio did not start"

export QUVO_TEST_ROOT=$root GST_DEBUG_NO_COLOR=1
# `--run COMMAND ARGS…`: that command in the build folder, with these services, and nothing
# else (a benchmark that needs them).
if [ "${1:-}" = --run ]; then
  shift
  cd "$build" && "$@"
  exit $?
fi
status=0
(cd "$build" && ctest --output-on-failure -j"$(nproc)" "$@") || status=$?

# The unit tests again, built with the sanitizers (scripts/test.sh makes that tree). Leaks
# are reported except those named in sanitizer-leaks.supp: the full stack of every allocation
# is taken (GLib has no frame pointers, and a suppression must see the library frames), and
# GLib's slice allocator is turned off so that its caches neither hide nor fake a leak. The
# instrumented code runs several times slower, so tests about time limits stretch them.
if [ -n "${QUVO_SANITIZED_BUILD:-}" ]; then
  echo "== unit tests built with -fsanitize=address,undefined ($QUVO_SANITIZED_BUILD)"
  (cd "$QUVO_SANITIZED_BUILD" &&
    ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1:fast_unwind_on_malloc=0 \
    LSAN_OPTIONS=suppressions=$root/scripts/sanitizer-leaks.supp:print_suppressions=0 \
    UBSAN_OPTIONS=print_stacktrace=1 G_SLICE=always-malloc G_DEBUG=gc-friendly \
    QUVO_TEST_TIME_SCALE=4 \
    ctest --output-on-failure -j"$(nproc)" -L unit "$@") || status=$?
fi
exit $status
