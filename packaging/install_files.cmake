# Run by `cmake --install`: writes the files that name install locations
# (the configuration's Hexpath, the unit's ExecStart) for the prefix in use
# at install time, which may differ from the one the build was configured with.
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(sysconf "/etc")
else()
  set(sysconf "${CMAKE_INSTALL_PREFIX}/etc")
endif()
set(RM61_BINDIR "${CMAKE_INSTALL_PREFIX}/${RM61_BINDIR_RELATIVE}")
set(RM61_FIRMWARE_DIR "${CMAKE_INSTALL_PREFIX}/${RM61_DATADIR_RELATIVE}/rm61/firmware")
set(RM61_CONFIG_FILE "${sysconf}/rm61/rm61qmgr.conf")
set(staging "${RM61_BINARY_DIR}/packaging-staging")
file(MAKE_DIRECTORY "${staging}")

# The configuration: kept when one is there already (it may have been edited).
if(EXISTS "$ENV{DESTDIR}${RM61_CONFIG_FILE}")
  message(STATUS "Keeping: $ENV{DESTDIR}${RM61_CONFIG_FILE}")
else()
  configure_file("${RM61_SOURCE_DIR}/rm61qmgr.conf.in" "${staging}/rm61qmgr.conf" @ONLY)
  file(INSTALL "${staging}/rm61qmgr.conf" DESTINATION "${sysconf}/rm61")
endif()

configure_file("${RM61_SOURCE_DIR}/rm61qmgr.service.in" "${staging}/rm61qmgr.service" @ONLY)
file(INSTALL "${staging}/rm61qmgr.service" DESTINATION "${CMAKE_INSTALL_PREFIX}/lib/systemd/system")
file(INSTALL "${RM61_SOURCE_DIR}/60-rm61.rules" DESTINATION "${CMAKE_INSTALL_PREFIX}/lib/udev/rules.d")
