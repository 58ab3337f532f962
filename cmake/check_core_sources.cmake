# Fails when a core file includes anything but the C++ standard library and
# other core headers, or uses conditional compilation. A core header is a file
# directly in a core folder ("ups/telegram_decoder.h"); anything deeper is an
# adapter ("ups/linux/…", "tray/journal/…", any folder added later) and
# anything elsewhere is a program, a test or a tool: all are rejected by that
# rule, not by a list of their names.
# Usage: cmake -DFILES="a.cpp;b.h" [-DCORE_FOLDERS="base;app;…"] -P check_core_sources.cmake
set(standard_headers
  algorithm any array atomic bit bitset cassert cctype cerrno cfloat charconv chrono cinttypes
  climits clocale cmath compare concepts condition_variable cstddef cstdint cstdio cstdlib cstring ctime cuchar
  cwchar cwctype deque exception execution expected filesystem format forward_list functional
  initializer_list iomanip ios iosfwd iostream istream iterator limits list map memory
  memory_resource mutex new numbers numeric optional ostream queue random ranges ratio regex
  scoped_allocator set source_location span sstream stack stdexcept stop_token streambuf
  string string_view system_error thread tuple type_traits typeindex typeinfo unordered_map
  unordered_set utility valarray variant vector version)
if(NOT DEFINED CORE_FOLDERS OR CORE_FOLDERS STREQUAL "")
  set(CORE_FOLDERS base app settings ups serial tray ui res)
endif()
list(JOIN CORE_FOLDERS "|" core_alternatives)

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
      if(inc MATCHES "^(${core_alternatives})/[^/]+/")
        string(APPEND failures "${file}:${n}: includes \"${inc}\", an adapter from outside the core\n")
      elseif(NOT inc MATCHES "^(${core_alternatives})/[^/]+$")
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
