#!/usr/bin/env bash
# Runs every fuzzer of a build folder for a share of the given seconds, each
# over its committed corpus (fuzz/corpus/<fuzzer>), writing new inputs to a
# scratch folder so the committed corpus changes only by hand.
set -euo pipefail
build=${1:-build-fuzz}
seconds=${2:-60}
here=$(cd "$(dirname "$0")" && pwd)
fuzzers=("$build"/fuzz/fuzz_*)
[ -x "${fuzzers[0]}" ] || { echo "no fuzzers in $build/fuzz"; exit 1; }
share=$(( seconds / ${#fuzzers[@]} ))
[ "$share" -ge 1 ] || share=1
for fuzzer in "${fuzzers[@]}"; do
  name=$(basename "$fuzzer")
  # The codec takes inputs of a few MiB, so that it reaches its bounds (a
  # read of more chunks than allowed alone takes 512 KiB).
  options=()
  [ "$name" = fuzz_chunks ] && options+=(-max_len=4194304)
  scratch=$(mktemp -d)
  echo "== $name for ${share}s"
  "$fuzzer" -max_total_time="$share" -print_final_stats=1 "${options[@]}" "$scratch" "$here/corpus/$name"
  rm -rf "$scratch"
done
