# The Linux build (warnings as errors) and all of its tests.
set -euo pipefail
scripts/install-deps build linux $(ls deps | sed -n 's/^\(test-linux[^.]*\)\.txt$/\1/p')
cmake --preset linux
cmake --build --preset linux
# Side by side: the tests take free names (displays, buses, ports, ptys).
ctest --preset linux -j2
