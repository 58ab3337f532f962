# The platform-neutrality check against a table of core files: each row is a
# line of a core file and what the check must say of it ("" = accepted).
# Usage: cmake -DCHECK=check_core_sources.cmake -DWORK=<folder> -P core_check_cases.cmake
set(cases
  "#include <termios.h>|includes <termios.h>, which is not the standard library"
  "#ifdef _WIN32|conditional compilation has no place in the core"
  "  #  if VELTORA_LINUX|conditional compilation has no place in the core"
  "#include \"app/linux/lock_file_guard.h\"|an adapter from outside the core"
  "#include \"base/linux/journal_log.h\"|an adapter from outside the core"
  "#include \"base/win32/win32_api.h\"|an adapter from outside the core"
  "#include \"tray/journal/journal_tray_shell.h\"|an adapter from outside the core"
  "#include \"app/headless/sd_event_loop.h\"|an adapter from outside the core"
  "#include \"ups/nut/driver_socket.h\"|an adapter from outside the core"
  "#include \"serial/bluetooth/rfcomm_channel.h\"|an adapter from outside the core"
  "#include \"ups/../app/linux/lock_file_guard.h\"|an adapter from outside the core"
  "#include \"programs/veltorad/veltorad.h\"|which is not a core header"
  "#include \"tests/fakes/fakes.h\"|which is not a core header"
  "#include \"journal_log.h\"|which is not a core header"
  "#include \"ups/telegram_decoder.h\"|"
  "#include \"base/system_codes.h\"|"
  "#include \"res/resource_ids.h\"|"
  "#include <vector>|"
  "#pragma once|")

set(failures "")
set(n 0)
foreach(row IN LISTS cases)
  math(EXPR n "${n} + 1")
  string(FIND "${row}" "|" bar REVERSE)
  string(SUBSTRING "${row}" 0 ${bar} line)
  math(EXPR rest "${bar} + 1")
  string(SUBSTRING "${row}" ${rest} -1 expected)
  set(file "${WORK}/case_${n}.cpp")
  file(WRITE "${file}" "// one line of a core file\n${line}\n")
  execute_process(COMMAND ${CMAKE_COMMAND} "-DFILES=${file}" -P "${CHECK}"
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  # CMake wraps long error lines, so the words may be split by newlines.
  string(REGEX REPLACE "[ \n]+" " " out "${out}")
  if(expected STREQUAL "")
    if(NOT status EQUAL 0)
      string(APPEND failures "'${line}' was rejected: ${out}\n")
    endif()
  elseif(status EQUAL 0)
    string(APPEND failures "'${line}' was accepted; expected \"${expected}\"\n")
  elseif(NOT out MATCHES "case_${n}\\.cpp:2: ")
    string(APPEND failures "'${line}': no file:line in \"${out}\"\n")
  else()
    string(FIND "${out}" "${expected}" at)
    if(at EQUAL -1)
      string(APPEND failures "'${line}': expected \"${expected}\", got \"${out}\"\n")
    endif()
  endif()
endforeach()
if(NOT failures STREQUAL "")
  message(FATAL_ERROR "core check cases failed:\n${failures}")
endif()
message(STATUS "core check: ${n} cases as expected")
