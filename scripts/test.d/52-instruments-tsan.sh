# Instruments: the serial channels and notification tests under ThreadSanitizer.
set -euo pipefail
top=$(pwd)
scripts/install-deps build linux ui-linux ups-linux fuzz $(ls deps | sed -n 's/^\(test-linux[^.]*\)\.txt$/\1/p')
supp="$top/tests/sanitizers"

# --- ThreadSanitizer: the serial channels and the notifications ------------------
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$supp/tsan.supp"
cmake --preset linux-tsan >/dev/null
cmake --build --preset linux-tsan -j2 --target serial_linux_tests serial_linux_nut_tests faults_linux_tests \
  service_line_tests qt_adapter_tests status_notifier_item_tests
ctest --preset linux-tsan -L 'serial|tsan'
# The Qt sink carries the nut:// worker's notifications to the UI thread; the
# serial line is watched on that thread.
QT_QPA_PLATFORM=offscreen build/linux-tsan/tests/qt_adapters/linux/qt_adapter_tests \
  --gtest_filter='QtSerialNotifySink.*:QtLineWatcher.*'
