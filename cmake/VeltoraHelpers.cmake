# Warning flags shared by every target of ours.
function(veltora_warnings target)
  if(MSVC)
    target_compile_options(${target} PRIVATE /W4)
  else()
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wconversion
                                             -Wno-sign-conversion)
  endif()
  if(VELTORA_WERROR)
    if(MSVC)
      target_compile_options(${target} PRIVATE /WX)
    else()
      target_compile_options(${target} PRIVATE -Werror)
    endif()
  endif()
endfunction()

# An adapter or program folder that only some platforms build names them on
# its first line; on any other platform the folder is skipped from there on.
# Folders called linux/ or win32/ need not: their name says it.
# (A macro, so that its return() leaves the folder; ARGN is no variable in a
# macro, hence the copy.)
macro(veltora_platform_only)
  set(veltora_folder_platforms ${ARGN})
  if(NOT VELTORA_PLATFORM IN_LIST veltora_folder_platforms)
    return()
  endif()
endmacro()

# Adds every folder below `dir`, at any depth, that has a CMakeLists.txt, in
# name order, so that a new adapter, program or test folder is built without
# touching a list (tests/<feature>/<platform>/ as well as tests/<name>/ and
# its own platform folder below). A folder named after another platform is
# left out with everything below it; names given after `dir` are left out at
# its first level. No CMakeLists.txt adds its own subfolders.
set(VELTORA_PLATFORMS linux win32)
function(veltora_add_subfolders dir)
  file(GLOB children LIST_DIRECTORIES true CONFIGURE_DEPENDS ${dir}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(NOT IS_DIRECTORY ${child})
      continue()
    endif()
    get_filename_component(name ${child} NAME)
    if(name IN_LIST VELTORA_PLATFORMS AND NOT name STREQUAL VELTORA_PLATFORM)
      continue()
    endif()
    if(name IN_LIST ARGN)
      continue()
    endif()
    if(EXISTS ${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
    veltora_add_subfolders(${child})
  endforeach()
endfunction()
