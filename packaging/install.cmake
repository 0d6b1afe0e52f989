# Installing and packaging: the program on the PATH, its two libraries in a
# private folder that only the program's RUNPATH names, the documents, and
# the systemd unit. `make package` builds the Debian package from this.

install(TARGETS velmora RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS palisandervox lumbra LIBRARY DESTINATION ${VELMORA_LIBRARY_DIR})
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/docs/conformance-statement.md
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/velmora)
configure_file(${CMAKE_CURRENT_LIST_DIR}/velmora.service.in ${PROJECT_BINARY_DIR}/velmora.service @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/velmora.service DESTINATION lib/systemd/system)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME velmora)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Velmora")
set(CPACK_PACKAGE_CONTACT "Velmora maintainers <velmora@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "DICOM print server: films from modalities printed on CUPS printers")
set(CPACK_PACKAGE_DESCRIPTION
    "Imaging modalities and viewing workstations send DICOM print jobs (Basic Grayscale and\nBasic Color Print Management) over the network; each film box is composed into one page\nand printed as one job on the CUPS printer that its called AE title is mapped to.\nRuns as the systemd service velmora; `velmora config` and `velmora printers` set it up.")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES TRUE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The maintainer scripts make the service's user with adduser; printing
# itself needs only libcups, and a scheduler to print to.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "cups")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${CMAKE_CURRENT_LIST_DIR}/debian/postinst ${CMAKE_CURRENT_LIST_DIR}/debian/prerm ${CMAKE_CURRENT_LIST_DIR}/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
include(CPack)
