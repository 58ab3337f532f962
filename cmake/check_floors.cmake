# Fails when a file of ours includes a header from a floor above its own.
# The floors, from the ground up: base/; the features (settings/, ups/,
# serial/, tray/, ui/, res/); app/; programs/. A folder's adapters stand on
# its floor. Tests, benchmarks and fuzz targets stand on top and are not
# checked.
# Usage: cmake -DTOP=<source folder> -P check_floors.cmake
set(floor_base 0)
foreach(feature settings ups serial tray ui res)
  set(floor_${feature} 1)
endforeach()
set(floor_app 2)
set(floor_programs 3)

file(GLOB_RECURSE files RELATIVE "${TOP}"
     "${TOP}/base/*" "${TOP}/settings/*" "${TOP}/ups/*" "${TOP}/serial/*" "${TOP}/tray/*"
     "${TOP}/ui/*" "${TOP}/res/*" "${TOP}/app/*" "${TOP}/programs/*")
list(FILTER files INCLUDE REGEX "\\.(h|cpp|c)$")
set(failures "")
set(checked 0)
foreach(file IN LISTS files)
  string(REGEX MATCH "^[^/]+" from "${file}")
  file(STRINGS "${TOP}/${file}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  math(EXPR checked "${checked} + 1")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*" "\\1" inc "${line}")
    string(REGEX MATCH "^[^/]+" to "${inc}")
    if(DEFINED floor_${to} AND floor_${to} GREATER floor_${from})
      string(APPEND failures "${file}: includes \"${inc}\" from a floor above (${from} stands below ${to})\n")
    endif()
  endforeach()
endforeach()
if(NOT failures STREQUAL "")
  message(FATAL_ERROR "Includes must point down the floors:\n${failures}")
endif()
message(STATUS "floors: ${checked} files, every include points down or sideways")
