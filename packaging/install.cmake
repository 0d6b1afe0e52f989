# Installing and packaging: the program on the PATH, its two libraries in a
# private folder that only the program's RUNPATH names, the documents, the
# manual page and the systemd unit. `make package` builds two Debian
# packages from this: velmora (the service and its command line, no
# graphical libraries) and velmora-window (the window).

include(GNUInstallDirs)
set(VELMORA_MAINTAINER "Velmora maintainers <maintainers@velmora.example.org>"
    CACHE STRING "the maintainer the Debian packages name")

install(TARGETS velmora RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT service)
install(TARGETS palisandervox lumbra LIBRARY DESTINATION ${VELMORA_LIBRARY_DIR} COMPONENT service)
install(TARGETS velmora-window RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT window)
# The window in the desktop's menu, with its icon.
install(FILES ${CMAKE_CURRENT_LIST_DIR}/velmora-window.desktop DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/applications
        COMPONENT window)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/velmora-window.svg DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/icons/hicolor/scalable/apps
        COMPONENT window)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/docs/conformance-statement.md
              ${CMAKE_CURRENT_LIST_DIR}/debian/copyright
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/velmora COMPONENT service)
configure_file(${CMAKE_CURRENT_LIST_DIR}/velmora.service.in ${PROJECT_BINARY_DIR}/velmora.service @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/velmora.service DESTINATION lib/systemd/system COMPONENT service)

# Each package's changelog (a native package's) and copyright, as Debian keeps them.
foreach(package velmora velmora-window)
  set(changelog ${PROJECT_BINARY_DIR}/${package}/changelog.gz)
  add_custom_command(OUTPUT ${changelog}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/${package}
    COMMAND sed "1s/^velmora ([^)]*)/${package} (${VELMORA_BUILD_VERSION})/" ${CMAKE_CURRENT_LIST_DIR}/debian/changelog | gzip -9n > ${changelog}
    DEPENDS ${CMAKE_CURRENT_LIST_DIR}/debian/changelog VERBATIM)
  list(APPEND changelogs ${changelog})
endforeach()
# The manual pages, made from --help so that the two never differ, with the
# files and signals the help does not list.
# The service is an administrator's command (section 8); the window a desktop program (section 1).
set(velmora_section 8)
set(velmora-window_section 1)
foreach(program velmora velmora-window)
  set(section ${${program}_section})
  set(manual ${PROJECT_BINARY_DIR}/${program}.${section}.gz)
  add_custom_command(OUTPUT ${manual}
    COMMAND help2man --no-info --section ${section} --name "DICOM print server"
            --include ${CMAKE_CURRENT_LIST_DIR}/${program}.h2m --output ${PROJECT_BINARY_DIR}/${program}.${section} $<TARGET_FILE:${program}>
    COMMAND gzip -9nf ${PROJECT_BINARY_DIR}/${program}.${section}
    DEPENDS ${program} ${CMAKE_CURRENT_LIST_DIR}/${program}.h2m VERBATIM)
  list(APPEND manuals ${manual})
endforeach()
add_custom_target(package_documents ALL DEPENDS ${changelogs} ${manuals})
install(FILES ${PROJECT_BINARY_DIR}/velmora/changelog.gz DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/velmora
        COMPONENT service)
install(FILES ${PROJECT_BINARY_DIR}/velmora-window/changelog.gz ${CMAKE_CURRENT_LIST_DIR}/debian/copyright
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/velmora-window COMPONENT window)
install(FILES ${PROJECT_BINARY_DIR}/velmora.8.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man8 COMPONENT service)
install(FILES ${PROJECT_BINARY_DIR}/velmora-window.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT window)

set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL service window)
set(CPACK_PACKAGE_NAME velmora)
set(CPACK_PACKAGE_VERSION ${VELMORA_BUILD_VERSION})
set(CPACK_PACKAGE_VENDOR "Velmora")
set(CPACK_PACKAGE_CONTACT "${VELMORA_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES TRUE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)

set(CPACK_DEBIAN_SERVICE_PACKAGE_NAME velmora)
set(CPACK_COMPONENT_SERVICE_DESCRIPTION
    "DICOM print server: films from modalities printed on CUPS printers\n\
Imaging modalities and viewing workstations send DICOM print jobs (Basic\n\
Grayscale and Basic Color Print Management) over the network; each film box\n\
is composed into one page and printed as one job on the CUPS printer that its\n\
called AE title is mapped to. Runs as the systemd service velmora, without any\n\
graphical library; velmora config and velmora printers set it up.")
# The maintainer scripts make the service's user with adduser and handle the
# unit with deb-systemd-helper; printing itself needs only libcups, and a
# scheduler to print to.
# Fonts for the text on films: Latin, and Chinese (annotations in GB18030).
set(CPACK_DEBIAN_SERVICE_PACKAGE_DEPENDS
    "adduser, init-system-helpers (>= 1.52), fonts-dejavu-core, fonts-wqy-microhei | fonts-noto-cjk")
set(CPACK_DEBIAN_SERVICE_PACKAGE_RECOMMENDS "cups")
set(CPACK_DEBIAN_SERVICE_PACKAGE_SUGGESTS "velmora-window")
set(CPACK_DEBIAN_SERVICE_PACKAGE_CONTROL_EXTRA
    ${CMAKE_CURRENT_LIST_DIR}/debian/postinst ${CMAKE_CURRENT_LIST_DIR}/debian/prerm ${CMAKE_CURRENT_LIST_DIR}/debian/postrm)

set(CPACK_DEBIAN_WINDOW_PACKAGE_NAME velmora-window)
set(CPACK_DEBIAN_WINDOW_PACKAGE_DEPENDS "velmora (= ${VELMORA_BUILD_VERSION})")
set(CPACK_COMPONENT_WINDOW_DESCRIPTION
    "DICOM print server: its window, tray icon and settings dialog\n\
The control window of the Velmora DICOM print server: the event log, start\n\
and pause of the service, and the settings dialog that maps called AE titles\n\
to printers. velmora starts it when a display is there.")
include(CPack)
