# The Linux package: a Debian package built by CPack (`cpack -G DEB` in the
# build folder) with both programs, the launcher, the icon, the systemd unit
# of the agent as a service, and the Debian documents.
if(WIN32)
  return()
endif()

set(QB_PACKAGING "${PROJECT_SOURCE_DIR}/packaging/linux")
install(FILES "${QB_PACKAGING}/quillbark-agent.service" DESTINATION lib/systemd/system)
install(FILES "${QB_PACKAGING}/copyright" DESTINATION share/doc/quillbark)
install(FILES "${QB_PACKAGING}/lintian-overrides" DESTINATION share/lintian/overrides RENAME quillbark)
# Debian wants the changelog compressed with the best setting and no time.
execute_process(COMMAND gzip -9nc "${QB_PACKAGING}/changelog" OUTPUT_FILE "${CMAKE_BINARY_DIR}/changelog.gz"
                COMMAND_ERROR_IS_FATAL ANY)
install(FILES "${CMAKE_BINARY_DIR}/changelog.gz" DESTINATION share/doc/quillbark)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quillbark)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "Quillbark")
set(CPACK_PACKAGE_CONTACT "Quillbark developers <dev@quillbark.nl>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "print agent for a shop's receipt printers")
# CPack puts the summary in front as the synopsis.
string(CONCAT CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Quillbark signs this computer in to a print server for one team, registers\n"
    "the receipt printers it can reach (CUPS queues and network printers on port\n"
    "9100) and prints the jobs the server hands out. It comes as a desktop\n"
    "application with a window and a tray icon, and as an agent without a window\n"
    "that can run as a system service (quillbark-agent.service, not enabled).")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The desktop application loads WebKitGTK when it first shows its window, so
# the libraries it links do not name it.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libwebkit2gtk-4.1-0 (>= 2.40)")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA "${QB_PACKAGING}/postinst;${QB_PACKAGING}/prerm;${QB_PACKAGING}/postrm")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
set(CPACK_PACKAGE_DIRECTORY "${CMAKE_BINARY_DIR}/package")
include(CPack)
