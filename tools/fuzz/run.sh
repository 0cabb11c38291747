#!/usr/bin/env bash
# Builds the libFuzzer targets (tools/fuzz/fuzz_<name>.cpp) in a build folder of their own and runs
# each over its seeds for SECONDS seconds (default 60): tools/fuzz/run.sh [SECONDS]
# The targets run side by side, at most JOBS (default: the number of cores) at a time.
# A crash, sanitizer report, leak, hang or broken promise fails the run; the input that did it is
# printed in base64 and hex, so it can be replayed on any machine:
#   echo '<base64>' | base64 -d > input.bin && build-fuzz/k9_fuzz_<name> input.bin
set -euo pipefail
cd "$(dirname "$0")/../.."

seconds=${1:-60}
build=${K9_FUZZ_BUILD_DIR:-build-fuzz}
jobs=${JOBS:-$(nproc)}

cmake -S . -B "$build" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DK9_FUZZ=ON \
    ${K9_FUZZ_CMAKE_FLAGS:-}
cmake --build "$build" -j"$jobs"

names=()
for source in tools/fuzz/fuzz_*.cpp; do
  name=$(basename "$source" .cpp)
  names+=("${name#fuzz_}")
done

# One target over its seeds; its exit status goes to $build/k9_fuzz_<name>.status.
fuzz() {
  local name=$1 target=k9_fuzz_$1
  local corpus=$build/corpus/$name artifacts=$build/artifacts/$name/
  rm -rf "$artifacts"
  mkdir -p "$corpus" "$artifacts"
  local rc=0
  "$build/$target" "$corpus" "tools/fuzz/seeds/$name" -dict="tools/fuzz/$name.dict" \
      -max_total_time="$seconds" -timeout=5 -max_len=8192 -print_final_stats=1 \
      -artifact_prefix="$artifacts" >"$build/$target.log" 2>&1 || rc=$?
  echo "$rc" >"$build/$target.status"
}

echo "fuzz: ${#names[@]} targets for ${seconds} s each, ${jobs} at a time"
for name in "${names[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do
    wait -n || true
  done
  fuzz "$name" &
done
wait

status=0
for name in "${names[@]}"; do
  target=k9_fuzz_$name
  log=$build/$target.log
  artifacts=$build/artifacts/$name/
  rc=$(cat "$build/$target.status" 2>/dev/null || echo 1)
  echo "fuzz: $target over tools/fuzz/seeds/$name"
  # How much was tried: the last progress line, then libFuzzer's totals.
  grep -E '^#[0-9]+[[:space:]]+DONE|^Done [0-9]+ runs|^stat::(number_of_executed_units|average_exec_per_sec|new_units_added|peak_rss_mb)' \
      "$log" | sed 's/^/  /' || true
  if [ "$rc" -eq 0 ]; then
    echo "fuzz: $target exited cleanly"
    continue
  fi

  status=1
  echo "fuzz: $target FAILED (exit $rc); the end of its log ($log):"
  tail -n 80 "$log" | sed 's/^/  | /'
  for input in "$artifacts"*; do
    [ -f "$input" ] || continue
    echo "fuzz: the input that did it, $(basename "$input") ($(stat -c %s "$input") bytes):"
    echo "  base64: $(base64 -w0 "$input")"
    echo "  hex:"
    od -An -tx1 -v "$input" | head -n 256 | sed 's/^/   /'
  done
done
exit "$status"
