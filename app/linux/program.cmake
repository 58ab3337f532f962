# The veltora program. Included from this folder's CMakeLists.txt, after the
# guard library.
find_package(Qt6 REQUIRED COMPONENTS Widgets DBus)

# The Qt adapters of this folder, apart from main, so that tests can link them.
add_library(veltora_linux_app STATIC
            ${CMAKE_CURRENT_LIST_DIR}/qt_app_platform.cpp
            ${CMAKE_CURRENT_LIST_DIR}/qt_app_platform.h
            ${CMAKE_CURRENT_LIST_DIR}/qt_line_watcher.cpp
            ${CMAKE_CURRENT_LIST_DIR}/qt_line_watcher.h
            ${CMAKE_CURRENT_LIST_DIR}/qt_window_timers.cpp
            ${CMAKE_CURRENT_LIST_DIR}/qt_window_timers.h
            ${CMAKE_CURRENT_LIST_DIR}/qt_serial_notify_sink.cpp
            ${CMAKE_CURRENT_LIST_DIR}/qt_serial_notify_sink.h)
target_link_libraries(veltora_linux_app PUBLIC veltora_core veltora_linux_serial Qt6::Widgets)
veltora_warnings(veltora_linux_app)

# The program links every adapter library; some are defined after this folder,
# so it is added once the whole tree has been read, and only when all of them
# are there.
set_property(GLOBAL PROPERTY veltora_program_dir ${CMAKE_CURRENT_LIST_DIR})
function(veltora_add_program)
  get_property(dir GLOBAL PROPERTY veltora_program_dir)
  foreach(lib veltora_linux_ui veltora_linux_tray veltora_linux_serial veltora_linux_settings
              veltora_linux_guard veltora_linux_ups)
    if(NOT TARGET ${lib})
      message(STATUS "veltora: ${lib} is missing, the program is not built")
      return()
    endif()
  endforeach()
  # Imported targets are seen only in the folder that looked for them.
  find_package(Qt6 REQUIRED COMPONENTS Widgets DBus)
  set(veltora_qrc ${PROJECT_SOURCE_DIR}/res/veltora.qrc)
  add_executable(veltora ${dir}/main.cpp)
  if(EXISTS ${veltora_qrc})
    set_target_properties(veltora PROPERTIES AUTORCC ON)
    target_sources(veltora PRIVATE ${veltora_qrc})
  endif()
  target_link_libraries(veltora PRIVATE
      veltora_linux_app
      veltora_core
      veltora_linux_ui
      veltora_linux_tray
      veltora_linux_serial
      veltora_linux_settings
      veltora_linux_guard
      veltora_linux_ups
      Qt6::Widgets
      Qt6::DBus)
  veltora_warnings(veltora)
  install(TARGETS veltora RUNTIME DESTINATION bin)
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL veltora_add_program)
