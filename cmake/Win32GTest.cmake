# GoogleTest for the Windows build: Debian's libgtest-dev ships the sources,
# which are built here with the cross compiler. find_package(GTest) then finds
# the targets through the small config file beside this one.
if(TARGET GTest::gtest)
  return()
endif()
set(VELTORA_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources")
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
add_subdirectory(${VELTORA_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
set(GTest_DIR ${CMAKE_CURRENT_LIST_DIR}/win32-gtest CACHE PATH "" FORCE)
