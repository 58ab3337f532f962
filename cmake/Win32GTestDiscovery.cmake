# Test discovery runs each Windows test program under Wine when ctest starts,
# which on a busy machine takes longer than GoogleTest's 5 s default.
# Included right after include(GoogleTest), it wraps gtest_discover_tests with
# a longer discovery time-out for every test program of the Windows build.
function(gtest_discover_tests target)
  _gtest_discover_tests(${target} DISCOVERY_TIMEOUT 120 ${ARGN})
endfunction()
