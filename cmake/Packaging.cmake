# Installation of everything around the programs, and the Debian packages.
#   cmake --install build/linux --prefix /usr     (as root: also /etc/veltora)
#   cd build/linux && cpack -G DEB                → veltora_<version>_<arch>.deb
#                                                   veltorad_<version>_<arch>.deb
#                                                   veltora-nut_<version>_<arch>.deb
# veltora is the desktop's tray program (component "desktop"); veltorad the
# system service (component "service"); veltora-nut the Network UPS Tools
# driver (component "nut", ups/nut/). None brings another.

set(veltora_packaging_dir ${PROJECT_SOURCE_DIR}/packaging)
set(veltora_tmpfiles ${PROJECT_SOURCE_DIR}/settings/linux/veltora.tmpfiles)

# --- desktop entries ---------------------------------------------------------------

install(FILES ${veltora_packaging_dir}/veltora.desktop DESTINATION share/applications)

# A resident tray utility starts with the session. XDG looks in /etc/xdg, not
# below /usr, so for a /usr prefix the entry goes to /etc; the choice is made
# at install time, when the prefix (also cpack's) is known.
install(CODE "
  if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\" OR CMAKE_INSTALL_PREFIX STREQUAL \"/usr/\")
    set(veltora_xdg_dir /etc/xdg/autostart)
  else()
    set(veltora_xdg_dir \"\${CMAKE_INSTALL_PREFIX}/etc/xdg/autostart\")
  endif()
  file(INSTALL DESTINATION \"\${veltora_xdg_dir}\" TYPE FILE
       FILES \"${veltora_packaging_dir}/veltora-autostart.desktop\" RENAME veltora.desktop)
")

# --- icons -------------------------------------------------------------------------

foreach(size 16 22 24 32 48 64 128 256)
  set(png ${PROJECT_SOURCE_DIR}/res/generated/png/128/${size}.png)
  if(EXISTS ${png})
    install(FILES ${png} DESTINATION share/icons/hicolor/${size}x${size}/apps RENAME veltora.png)
  endif()
endforeach()

# --- manual pages, compressed as Debian has them --------------------------------

# veltora_man_pages(SECTION COMPONENT PAGE...): docs/man/PAGE.SECTION with
# the version filled in, gzipped, installed with the component.
function(veltora_man_pages section component)
  set(pages)
  foreach(page IN LISTS ARGN)
    set(page_out ${CMAKE_CURRENT_BINARY_DIR}/man/${page}.${section})
    configure_file(${PROJECT_SOURCE_DIR}/docs/man/${page}.${section} ${page_out} @ONLY)
    add_custom_command(OUTPUT ${page_out}.gz
                       COMMAND gzip -9 -n -f -k ${page_out}
                       DEPENDS ${page_out}
                       COMMENT "Compressing the manual page ${page}(${section})"
                       VERBATIM)
    list(APPEND pages ${page_out}.gz)
  endforeach()
  add_custom_target(veltora_man_${component}_${section} ALL DEPENDS ${pages})
  install(FILES ${pages} DESTINATION share/man/man${section} COMPONENT ${component})
endfunction()
veltora_man_pages(1 desktop veltora veltora-upssim)

# --- the service ---------------------------------------------------------------------

set(veltorad_packaging_dir ${veltora_packaging_dir}/veltorad)
install(FILES ${veltorad_packaging_dir}/veltorad.service
              ${veltorad_packaging_dir}/veltora-on-battery.target
              ${veltorad_packaging_dir}/veltora-link-lost.target
        DESTINATION lib/systemd/system COMPONENT service)
install(FILES ${veltorad_packaging_dir}/veltorad.sysusers DESTINATION lib/sysusers.d
        RENAME veltorad.conf COMPONENT service)
install(FILES ${veltorad_packaging_dir}/60-veltorad.rules DESTINATION share/polkit-1/rules.d
        COMPONENT service)
install(FILES ${veltorad_packaging_dir}/veltorad.catalog DESTINATION lib/systemd/catalog
        COMPONENT service)
veltora_man_pages(8 service veltorad veltora-config)

# --- Debian's copyright file and changelog, in every package ----------------------

set(veltora_doc_dir ${CMAKE_CURRENT_BINARY_DIR}/debian-doc)
configure_file(${veltora_packaging_dir}/debian/changelog ${veltora_doc_dir}/changelog COPYONLY)
add_custom_command(OUTPUT ${veltora_doc_dir}/changelog.gz
                   COMMAND gzip -9 -n -f -k ${veltora_doc_dir}/changelog
                   DEPENDS ${veltora_doc_dir}/changelog
                   COMMENT "Compressing the Debian changelog"
                   VERBATIM)
add_custom_target(veltora_debian_changelog ALL DEPENDS ${veltora_doc_dir}/changelog.gz)
foreach(component_package desktop:veltora service:veltorad nut:veltora-nut)
  string(REPLACE ":" ";" component_package ${component_package})
  list(GET component_package 0 component)
  list(GET component_package 1 package)
  install(FILES ${veltora_packaging_dir}/debian/copyright ${veltora_doc_dir}/changelog.gz
          DESTINATION share/doc/${package} COMPONENT ${component})
endforeach()

# --- the settings folder -------------------------------------------------------------

# One description of the folder and file, settings/linux/veltora.tmpfiles,
# serves systemd-tmpfiles, the package's postinst and a plain install.
file(READ ${veltora_packaging_dir}/settings-folder.sh VELTORA_SETTINGS_FUNCTION)
file(STRINGS ${veltora_tmpfiles} veltora_tmpfiles_lines REGEX "^[df] ")
list(JOIN veltora_tmpfiles_lines "\n" VELTORA_SETTINGS_ENTRIES)
set(veltora_control_dir ${CMAKE_CURRENT_BINARY_DIR}/debian)
configure_file(${veltora_packaging_dir}/debian/postinst.in ${veltora_control_dir}/postinst @ONLY
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                WORLD_READ WORLD_EXECUTE)
configure_file(${veltora_packaging_dir}/debian/postrm ${veltora_control_dir}/postrm COPYONLY)
set(veltorad_control_dir ${CMAKE_CURRENT_BINARY_DIR}/debian-veltorad)
foreach(script postinst prerm postrm)
  configure_file(${veltorad_packaging_dir}/${script}.in ${veltorad_control_dir}/${script} @ONLY
                 FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                  WORLD_READ WORLD_EXECUTE)
endforeach()

# A plain install into the running system (no DESTDIR) makes the folder as
# the package would; staged installs and packages leave it to the postinst.
install(CODE "
  if(\"\$ENV{DESTDIR}\" STREQUAL \"\")
    execute_process(COMMAND id -u OUTPUT_VARIABLE veltora_uid OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(veltora_uid STREQUAL \"0\")
      execute_process(COMMAND sh -e -c \". '${veltora_packaging_dir}/settings-folder.sh'; veltora_settings_folder < '${veltora_tmpfiles}'\"
                      RESULT_VARIABLE veltora_rc)
      if(NOT veltora_rc EQUAL 0)
        message(FATAL_ERROR \"Could not create the settings folder /etc/veltora\")
      endif()
      message(STATUS \"Settings folder: /etc/veltora (root:dialout 2775), veltora.reg (0664)\")
    else()
      message(STATUS \"Not root: /etc/veltora is left to be made as root (see settings/linux/veltora.tmpfiles)\")
    endif()
  endif()
")

# --- the Debian package ----------------------------------------------------------------

# The autostart entry lives in /etc: a configuration file of the package, kept
# on removal like the settings; TryExec makes sessions skip it once the
# program is gone.
file(WRITE ${veltora_control_dir}/conffiles "/etc/xdg/autostart/veltora.desktop\n")

set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL desktop service nut)
set(CPACK_PACKAGE_NAME veltora)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Veltora")
set(CPACK_PACKAGE_CONTACT "Veltora maintainers <maintainers@veltora.invalid>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_PREFIX /usr)
# Installs with DESTDIR and the real prefix, so that the autostart entry
# finds its way to /etc.
set(CPACK_SET_DESTDIR ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# One source, whose changelog every package carries.
set(CPACK_DEBIAN_PACKAGE_SOURCE veltora)
# Each package's description starts with its own summary line. CPackDeb
# puts the global summary in front of it unless that is CPack's default.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_NAME} built using CMake")
set(CPACK_DEBIAN_DESKTOP_PACKAGE_NAME veltora)
set(CPACK_DEBIAN_DESKTOP_DESCRIPTION
    "UPS shutdown guard with a tray icon
Veltora watches a UPS on a serial port, shows the state of its link as an
icon in the system tray and, when the UPS reports battery operation, has
systemd-logind power the computer off after a configurable delay, cancelling
it when mains power returns if allowed. A small German/English settings
window edits the port, the delay and the abort flag.

veltora-upssim simulates a UPS on a pseudo-terminal, for trying Veltora
without one (veltora --demo) and for testing.")
# Library packages from dpkg-shlibdeps (Qt 6 Widgets, Gui with its xcb
# platform plugin, D-Bus); the D-Bus system bus for logind at run time; Qt's
# Wayland platform plugin, which no library names, so that a Wayland session
# runs the program natively.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_DESKTOP_PACKAGE_DEPENDS "dbus, qt6-wayland")
set(CPACK_DEBIAN_DESKTOP_PACKAGE_RECOMMENDS "default-logind | logind")
set(CPACK_DEBIAN_DESKTOP_PACKAGE_CONTROL_EXTRA
    ${veltora_control_dir}/postinst ${veltora_control_dir}/postrm ${veltora_control_dir}/conffiles)

# The service: no Qt, nothing of the desktop. systemd runs it and makes its
# user; polkit applies the rule that lets that user power the machine off;
# ExecReload sends SIGHUP with procps' kill.
set(CPACK_DEBIAN_SERVICE_PACKAGE_NAME veltorad)
set(CPACK_DEBIAN_SERVICE_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_SERVICE_DESCRIPTION
    "UPS shutdown guard as a system service
veltorad watches a UPS on a serial port and, when the UPS reports battery
operation, has systemd-logind power the computer off after a configurable
delay, cancelling it when mains power returns if allowed. It needs no
desktop and nobody logged in: for servers, machines at the login screen and
desktops without a system tray. It runs as its own system user in a tight
sandbox; veltora-config shows and changes its settings and maps USB serial
adapters to COM names.")
set(CPACK_DEBIAN_SERVICE_PACKAGE_DEPENDS "dbus, systemd, polkitd | policykit-1, procps")
set(CPACK_DEBIAN_SERVICE_PACKAGE_RECOMMENDS "default-logind | logind")
set(CPACK_DEBIAN_SERVICE_PACKAGE_CONTROL_EXTRA
    ${veltorad_control_dir}/postinst ${veltorad_control_dir}/prerm ${veltorad_control_dir}/postrm)

# The NUT driver, for the machine with the UPS's cable in a NUT setup: NUT's
# upsd and upsmon do the serving and the shutdown, so it brings no service
# of its own that would hold the port.
set(CPACK_DEBIAN_NUT_PACKAGE_NAME veltora-nut)
set(CPACK_DEBIAN_NUT_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_NUT_DESCRIPTION
    "Network UPS Tools driver for Veltora's UPS telegrams
The veltora driver lets upsd serve a UPS that sends Veltora's 24-byte
telegrams on a serial line, so that upsmon on every machine the UPS powers
shuts it down. It reports OB as soon as the UPS runs on battery and OB LB
once a configurable delay has run out, and OL again if mains returns in
time: a shutdown N seconds after a power failure, unless power comes back,
without upssched scripts. Configured in ups.conf (driver = veltora).")
set(CPACK_DEBIAN_NUT_PACKAGE_DEPENDS "nut-server")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)

include(CPack)
