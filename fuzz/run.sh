#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded number
# of inputs from a fixed seed, so that a run explores the same inputs on any
# machine (a slow one takes longer; each target also stops after 90 s):
#   fuzz/run.sh [image_runs] [shell_runs] [check_runs] [name_runs]
#   (defaults 30000, 15000, 20000, 100000; the name target takes a second or two)
# First replays every saved regression input, then fuzzes from the committed
# seeds into a scratch corpus. Exits non-zero when a target crashes, hangs,
# leaks or trips a sanitizer; the input is left in build/fuzz/artifacts, and
# the summary names it with the harness's verdict (the property it broke),
# which a target says on a descriptor -close_fd_mask leaves open.
set -euo pipefail
cd "$(dirname "$0")/.."

image_runs=${1:-30000}
shell_runs=${2:-15000}
check_runs=${3:-20000}
name_runs=${4:-100000}
build=build/fuzz

CXX=clang++ cmake -S . -B "$build" -DVAULTIX_FUZZ=ON -DBUILD_TESTING=OFF -DVAULTIX_WERROR=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j8 --target image_fuzzer shell_fuzzer check_fuzzer name_fuzzer >/dev/null

artifacts="$build/artifacts"
mkdir -p "$artifacts"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}
common=(-timeout=10 -rss_limit_mb=1024 -malloc_limit_mb=256 -close_fd_mask=3 -artifact_prefix="$artifacts/")

# The harness's verdicts and the inputs they were given, from a log.
verdicts() {
  grep -aE '^[a-z]+_fuzzer: |Test unit written to|^Running: ' "$1" | grep -aB1 -A1 -E '^[a-z]+_fuzzer: ' || true
}

status=0
# check_fuzzer reads the image fuzzer's inputs (it ignores their scripts),
# so it starts from the same seeds and replays the same saved inputs.
for kind in image shell check name; do
  target="$build/fuzz/${kind}_fuzzer"
  inputs=$kind
  [ "$kind" = check ] && inputs=image
  runs=$image_runs
  [ "$kind" = shell ] && runs=$shell_runs
  [ "$kind" = check ] && runs=$check_runs
  [ "$kind" = name ] && runs=$name_runs
  shopt -s nullglob
  saved=(fuzz/regressions/$inputs/*)
  shopt -u nullglob
  if [ ${#saved[@]} -gt 0 ]; then
    echo "== $kind: replaying ${#saved[@]} saved inputs"
    "$target" "${common[@]}" "${saved[@]}" >"$scratch/$kind-replay.log" 2>&1 || {
      tail -n 60 "$scratch/$kind-replay.log"
      verdicts "$scratch/$kind-replay.log"
      status=1
    }
  fi
  echo "== $kind: fuzzing $runs inputs"
  mkdir -p "$scratch/$kind"
  dict=()
  [ -f "fuzz/$inputs.dict" ] && dict=(-dict="fuzz/$inputs.dict")
  max_len=20000
  [ "$kind" = name ] && max_len=300
  "$target" "${common[@]}" -max_len=$max_len "${dict[@]}" -seed=1 -runs="$runs" -max_total_time=90 -print_final_stats=1 \
    "$scratch/$kind" "fuzz/corpus/$inputs" >"$scratch/$kind.log" 2>&1 || {
    tail -n 80 "$scratch/$kind.log"
    verdicts "$scratch/$kind.log"
    status=1
  }
  grep -E '^stat::(number_of_executed_units|new_units_added)' "$scratch/$kind.log" || true
done
exit $status
