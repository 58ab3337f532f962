# The GoogleTest targets already exist (cmake/Win32GTest.cmake built them).
foreach(target GTest::gtest GTest::gmock GTest::gtest_main GTest::gmock_main)
  if(NOT TARGET ${target})
    set(GTest_FOUND FALSE)
    set(GTest_NOT_FOUND_MESSAGE "${target} was not built")
    return()
  endif()
endforeach()
set(GTest_FOUND TRUE)
