# The veltorad program. It links adapters defined in other folders, so it is
# added once the whole tree has been read.
set_property(GLOBAL PROPERTY veltorad_program_dir ${CMAKE_CURRENT_LIST_DIR})
function(veltorad_add_program)
  get_property(dir GLOBAL PROPERTY veltorad_program_dir)
  foreach(lib veltora_headless veltora_linux_serial veltora_linux_settings veltora_linux_logind)
    if(NOT TARGET ${lib})
      message(STATUS "veltorad: ${lib} is missing, the service is not built")
      return()
    endif()
  endforeach()
  add_library(veltorad_service STATIC
    ${dir}/schedule_record.cpp ${dir}/schedule_record.h
    ${dir}/veltorad.cpp ${dir}/veltorad.h)
  target_link_libraries(veltorad_service PUBLIC veltora_headless veltora_linux_serial
                                                veltora_linux_settings veltora_linux_logind)
  veltora_warnings(veltorad_service)
  add_executable(veltorad ${dir}/main.cpp)
  target_link_libraries(veltorad PRIVATE veltorad_service)
  veltora_warnings(veltorad)
  install(TARGETS veltorad RUNTIME DESTINATION sbin COMPONENT service)
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL veltorad_add_program)
