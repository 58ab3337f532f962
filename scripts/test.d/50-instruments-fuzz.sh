# Instruments, fuzzing: each libFuzzer target for a bounded time from its
# seed corpus and the inputs found by earlier runs.
#
#   FUZZ_SECONDS   time per fuzz target (default 60)
set -euo pipefail
top=$(pwd)
scripts/install-deps build linux ui-linux ups-linux fuzz $(ls deps | sed -n 's/^\(test-linux[^.]*\)\.txt$/\1/p')
fuzz_seconds=${FUZZ_SECONDS:-60}

# --- fuzzing ---------------------------------------------------------------------
cmake --preset linux-fuzz >/dev/null
cmake --build --preset linux-fuzz -j2
# The targets run side by side, one per core.
fuzz() {
  local target=$1
  # New inputs go to a scratch corpus; the committed seeds are only read.
  local work="build/linux-fuzz/corpus/$target"
  mkdir -p "$work" "build/linux-fuzz/artifacts"
  "build/linux-fuzz/fuzz/$target" -max_total_time="$fuzz_seconds" -print_final_stats=1 \
    -artifact_prefix="build/linux-fuzz/artifacts/$target-" "$work" "fuzz/corpus/$target" \
    2>"build/linux-fuzz/$target.log"
}
fuzz_report() {
  local target=$1 status=$2
  if [ "$status" -ne 0 ]; then
    tail -n 60 "build/linux-fuzz/$target.log" >&2
    echo "fuzz: $target failed; the input is in build/linux-fuzz/artifacts/" >&2
    exit 1
  fi
  echo "fuzz: $target"
  grep -E '^stat::(number_of_executed_units|new_units_added|peak_rss_mb)' "build/linux-fuzz/$target.log" || true
}
declare -A fuzzing=()  # pid -> target
for target in fuzz_decoder fuzz_regfile fuzz_nut_words fuzz_ups_conf fuzz_nut_answers; do
  if [ ${#fuzzing[@]} -ge "$(nproc)" ]; then
    status=0
    wait -n -p done_pid "${!fuzzing[@]}" || status=$?
    fuzz_report "${fuzzing[$done_pid]}" "$status"
    unset "fuzzing[$done_pid]"
  fi
  echo "fuzz: $target for ${fuzz_seconds} s"
  fuzz "$target" &
  fuzzing[$!]=$target
done
for pid in "${!fuzzing[@]}"; do
  status=0
  wait "$pid" || status=$?
  fuzz_report "${fuzzing[$pid]}" "$status"
done
