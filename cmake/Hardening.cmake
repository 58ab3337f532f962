# Debian's hardening flags for every binary of an ordinary or package build:
# what "DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags" gives on
# Debian 12 (stack protector, _FORTIFY_SOURCE, format checks, relro with
# immediate binding, PIE), so that a plain build is as hardened as the
# packages. The sanitizer and fuzz builds turn it off: their instrumentation
# brings its own checks, and _FORTIFY_SOURCE gets in AddressSanitizer's way.
option(VELTORA_HARDENING "Build with the distribution's hardening flags" ON)

if(VELTORA_HARDENING AND NOT WIN32)
  include(CheckPIESupported)
  check_pie_supported()
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
  add_compile_options(-fstack-protector-strong -Wformat -Werror=format-security)
  # _FORTIFY_SOURCE works only with optimisation; without it glibc warns.
  add_compile_definitions($<$<NOT:$<CONFIG:Debug>>:_FORTIFY_SOURCE=2>)
  add_link_options(LINKER:-z,relro LINKER:-z,now)
endif()
