# Fails when a core file includes anything but the C++ standard library and
# other core headers, or uses conditional compilation.
# Usage: cmake -DFILES="a.cpp;b.h" -P check_core_sources.cmake
set(standard_headers
  algorithm any array atomic bit bitset cassert cctype cerrno cfloat charconv chrono cinttypes
  climits clocale cmath compare concepts condition_variable cstddef cstdint cstdio cstdlib cstring ctime cuchar
  cwchar cwctype deque exception execution expected filesystem format forward_list functional
  initializer_list iomanip ios iosfwd iostream istream iterator limits list map memory
  memory_resource mutex new numbers numeric optional ostream queue random ranges ratio regex
  scoped_allocator set source_location span sstream stack stdexcept stop_token streambuf
  string string_view system_error thread tuple type_traits typeindex typeinfo unordered_map
  unordered_set utility valarray variant vector version)
set(platform_folders linux win32 tests tools bench)

set(failures "")
foreach(file IN LISTS FILES)
  if(file STREQUAL "")
    continue()
  endif()
  file(STRINGS "${file}" lines)
  set(n 0)
  foreach(line IN LISTS lines)
    math(EXPR n "${n} + 1")
    if(line MATCHES "^[ \t]*#[ \t]*include[ \t]*<([^>]+)>")
      list(FIND standard_headers "${CMAKE_MATCH_1}" found)
      if(found EQUAL -1)
        string(APPEND failures "${file}:${n}: includes <${CMAKE_MATCH_1}>, which is not the standard library\n")
      endif()
    elseif(line MATCHES "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\"")
      set(inc "${CMAKE_MATCH_1}")
      string(REPLACE "/" ";" parts "${inc}")
      foreach(part IN LISTS parts)
        list(FIND platform_folders "${part}" bad)
        if(NOT bad EQUAL -1)
          string(APPEND failures "${file}:${n}: includes \"${inc}\" from outside the core\n")
        endif()
      endforeach()
      if(NOT inc MATCHES "^(app|settings|ups|serial|tray|ui|res)/")
        string(APPEND failures "${file}:${n}: includes \"${inc}\", which is not a core header\n")
      endif()
    elseif(line MATCHES "^[ \t]*#[ \t]*(if|ifdef|ifndef|elif)([ \t]|$)")
      string(APPEND failures "${file}:${n}: conditional compilation has no place in the core\n")
    endif()
  endforeach()
endforeach()

if(NOT failures STREQUAL "")
  message(FATAL_ERROR "The core must stay platform-neutral:\n${failures}")
endif()
