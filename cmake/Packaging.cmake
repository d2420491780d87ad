# Install rules and the Debian package of the production configuration
# (ZEL_VIRTUAL_HOST=OFF): zeltune and kaflash in sbin (they need root), their man
# pages and bash completions, the README. A build with the virtual host installs
# nothing: its programs must never stand in for the production tools.
if(ZEL_VIRTUAL_HOST)
  return()
endif()
include(GNUInstallDirs)

set(ZEL_PACKAGE_NAME zel-tools)
set(doc_dir ${CMAKE_INSTALL_DATADIR}/doc/${ZEL_PACKAGE_NAME})

install(TARGETS zeltune kaflash RUNTIME DESTINATION ${CMAKE_INSTALL_SBINDIR})
install(FILES ${ZEL_MAN_DIR}/zeltune.8.gz ${ZEL_MAN_DIR}/kaflash.8.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man8)
install(FILES ${ZEL_COMPLETION_DIR}/zeltune ${ZEL_COMPLETION_DIR}/kaflash
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
install(FILES README.md DESTINATION ${doc_dir})

# Debian wants the copyright file and a compressed changelog in the doc directory.
configure_file(packaging/changelog.in ${CMAKE_BINARY_DIR}/packaging/changelog @ONLY)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/packaging/changelog.gz
  COMMAND ${GZIP} -9 -n -f -k ${CMAKE_BINARY_DIR}/packaging/changelog
  DEPENDS ${CMAKE_BINARY_DIR}/packaging/changelog VERBATIM)
add_custom_target(package_changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
install(FILES packaging/copyright ${CMAKE_BINARY_DIR}/packaging/changelog.gz DESTINATION ${doc_dir})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${ZEL_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Orvane")
set(CPACK_PACKAGE_CONTACT "ZEL service tools maintainers <zel-tools@orvane.example>"
    CACHE STRING "Maintainer field of the Debian package")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "service tools for Orvane ZEL accelerator cards")
# The extended description; CPack indents its lines and turns the empty one into " .".
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "zeltune reports and tunes ZEL cards: card status, serial IDs, the PCIe link
and its errors, lane status, eye diagrams and the xTRL links of multi-chip
boards. kaflash lists, verifies, saves, compares, erases and writes the VBIOS
image in a card's flash.

Both run as root on the host that holds the cards, reaching them through
their PCIe register window or a JTAG server.")
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_IGNORE_FILES "/build[^/]*/;/\\\\.git/")
include(CPack)
