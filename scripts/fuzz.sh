#!/usr/bin/env bash
# Runs the fuzz targets with libFuzzer: builds them with clang (AddressSanitizer and UBSan on
# everything) in their own build folder, then gives each target the same time on its corpus.
# New inputs that reach new code are merged back into the corpus folders in the repository,
# which the ordinary test run replays.
#
#   bash scripts/fuzz.sh [SECONDS_PER_TARGET] [TARGET...]     (default 300 s, every target)
#
# QUVO_FUZZ_BUILD_DIR picks the build folder (default build-fuzz), QUVO_FUZZ_JOBS the number
# of targets fuzzed at once (default 3: the machine is shared).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${QUVO_FUZZ_BUILD_DIR:-$root/build-fuzz}
seconds=${1:-300}
shift || true
jobs=${QUVO_FUZZ_JOBS:-3}

if ! command -v clang++ >/dev/null; then
  echo "fuzz: clang++ is not installed (Debian package clang); the corpora still run in scripts/test.sh" >&2
  exit 1
fi

launcher=()
if [ -x /work/tools/cc-slot ]; then
  launcher=("-DCMAKE_CXX_COMPILER_LAUNCHER=/work/tools/cc-slot;ccache" "-DCMAKE_C_COMPILER_LAUNCHER=/work/tools/cc-slot;ccache")
fi
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DQUVO_FUZZ=ON -DQUVO_WERROR=OFF \
  -DQUVO_BUILD_BENCH=OFF "-DQUVO_SKIP=app/session_screen;app/shell;app/account;app/sharing;app/admin;app;host" \
  "${launcher[@]}" >/dev/null
mapfile -t lines < "$build/fuzz-targets.txt"
names=()
for line in "${lines[@]}"; do names+=("${line%%|*}"); done
if [ $# -gt 0 ]; then names=("$@"); fi
cmake --build "$build" -j"$(nproc)" --target "${names[@]/%/_fuzzer}"

run_one() {
  local name=$1 corpus dict options
  IFS='|' read -r _ corpus dict options < <(grep "^$name|" "$build/fuzz-targets.txt")
  local work="$build/fuzz-work/$name"
  rm -rf "$work" && mkdir -p "$work/new" "$work/crashes"
  local args=(-max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 -print_final_stats=1
              -artifact_prefix="$work/crashes/")
  [ -n "${dict:-}" ] && args+=(-dict="$dict")
  # shellcheck disable=SC2206
  [ -n "${options:-}" ] && args+=($options)
  local binary
  binary=$(find "$build" -name "${name}_fuzzer" -type f | head -1)
  echo "fuzz: $name for ${seconds}s"
  local status=0
  (cd "$work" && "$binary" "${args[@]}" "$work/new" "$corpus" > "$work/log.txt" 2>&1) || status=$?
  # The corpus keeps the fewest inputs that still reach every edge reached so far.
  mkdir -p "$work/merged"
  # shellcheck disable=SC2086
  (cd "$work" && "$binary" -merge=1 -use_counters=0 -rss_limit_mb=2048 ${options:-} "$work/merged" "$corpus" \
      "$work/new" > "$work/merge.txt" 2>&1) || true
  if [ -n "$(ls -A "$work/merged")" ]; then
    find "$corpus" -maxdepth 1 -type f -delete
    cp "$work/merged"/* "$corpus"/
  fi
  local execs
  execs=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$work/log.txt" | tail -1 | awk '{print $2}')
  if [ "$status" -ne 0 ] || [ -n "$(ls -A "$work/crashes")" ]; then
    echo "fuzz: $name FOUND A PROBLEM after ${execs:-?} runs; see $work/log.txt and $work/crashes/"
    return 1
  fi
  echo "fuzz: $name clean: ${execs:-?} runs in ${seconds}s; corpus now $(ls "$corpus" | wc -l) files"
}

for name in "${names[@]}"; do
  run_one "$name" &
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
done
wait
failed=0
for name in "${names[@]}"; do
  [ -z "$(ls -A "$build/fuzz-work/$name/crashes" 2>/dev/null)" ] || failed=1
done
exit $failed
