# Instruments: all tests under AddressSanitizer + UndefinedBehaviorSanitizer.
set -euo pipefail
top=$(pwd)
scripts/install-deps build linux ui-linux ups-linux fuzz $(ls deps | sed -n 's/^\(test-linux[^.]*\)\.txt$/\1/p')
supp="$top/tests/sanitizers"

# --- AddressSanitizer + UndefinedBehaviorSanitizer: every test -------------------
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:detect_stack_use_after_return=1"
export LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:suppressions=$supp/ubsan.supp"
cmake --preset linux-asan >/dev/null
cmake --build --preset linux-asan -j2
# The end-to-end scenarios wait on real X and D-Bus timing, which the
# sanitizers slow down several times: a scenario gets a second try.
ctest --preset linux-asan -j2 --repeat until-pass:2
unset ASAN_OPTIONS LSAN_OPTIONS UBSAN_OPTIONS
