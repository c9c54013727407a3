# Install rules and installers (.deb, .rpm, .tar.gz) for the program. The identity and packaging
# values come from config/identity.cmake, the same values the program reports at run time.
include(GNUInstallDirs)
include(${PROJECT_SOURCE_DIR}/config/identity.cmake)

if(TARGET velmo-trovella)
  install(TARGETS velmo-trovella RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

# The freedesktop menu entry.
set(_velmo_desktop ${CMAKE_BINARY_DIR}/packaging/${VELMO_APP_PROGRAM}.desktop)
configure_file(${PROJECT_SOURCE_DIR}/config/packaging/velmo-trovella.desktop.in ${_velmo_desktop} @ONLY)
install(FILES ${_velmo_desktop} DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)

# The icons, in the hicolor theme under the program's name.
set(_velmo_icons ${PROJECT_SOURCE_DIR}/desktop-icons)
foreach(_velmo_icon "32x32.png:32x32" "128x128.png:128x128" "128x128@2x.png:256x256" "icon.png:512x512")
  string(REPLACE ":" ";" _velmo_pair ${_velmo_icon})
  list(GET _velmo_pair 0 _velmo_file)
  list(GET _velmo_pair 1 _velmo_size)
  install(FILES ${_velmo_icons}/${_velmo_file}
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${_velmo_size}/apps
    RENAME ${VELMO_APP_PROGRAM}.png)
endforeach()

# The installers.
set(CPACK_GENERATOR "DEB;RPM;TGZ")
set(CPACK_PACKAGE_NAME ${VELMO_APP_PROGRAM})
set(CPACK_PACKAGE_VERSION ${VELMO_APP_VERSION})
set(CPACK_PACKAGE_VENDOR ${VELMO_APP_AUTHORS})
set(CPACK_PACKAGE_CONTACT ${VELMO_APP_AUTHORS})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY ${VELMO_APP_DESCRIPTION})
set(CPACK_PACKAGE_DESCRIPTION ${VELMO_APP_DESCRIPTION})
set(CPACK_PACKAGE_INSTALL_DIRECTORY ${VELMO_APP_PRODUCT_NAME})
set(CPACK_PACKAGE_FILE_NAME "${VELMO_APP_PROGRAM}-${VELMO_APP_VERSION}-${CMAKE_SYSTEM_PROCESSOR}")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_PACKAGE_NAME ${VELMO_APP_PROGRAM})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${VELMO_APP_AUTHORS})
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Application identifier ${VELMO_APP_IDENTIFIER}.")
set(CPACK_DEBIAN_PACKAGE_SECTION "net")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The program's run-time libraries (GTK, WebKitGTK, ...) become the package's dependencies, so
# the package cannot be installed where the program could not start.
find_program(VELMO_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(VELMO_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()

set(CPACK_RPM_PACKAGE_NAME ${VELMO_APP_PROGRAM})
set(CPACK_RPM_PACKAGE_RELEASE ${VELMO_APP_RPM_RELEASE})
# CPack leaves the Epoch tag out when it is 0, so the tag is written here. The RPM installs
# exactly the files of the .deb, in the same places: rpmbuild adds no build-id links under
# /usr/lib/.build-id and does not strip the (already stripped) program a second time, and the
# package is not relocatable.
set(CPACK_RPM_SPEC_MORE_DEFINE "Epoch: ${VELMO_APP_RPM_EPOCH}\n%define _build_id_links none")
set(CPACK_RPM_SPEC_INSTALL_POST "/bin/true")
set(CPACK_PACKAGE_RELOCATABLE OFF)
set(CPACK_RPM_PACKAGE_VENDOR ${VELMO_APP_AUTHORS})
set(CPACK_RPM_PACKAGE_SUMMARY ${VELMO_APP_DESCRIPTION})
set(CPACK_RPM_PACKAGE_DESCRIPTION ${VELMO_APP_DESCRIPTION})
set(CPACK_RPM_FILE_NAME RPM-DEFAULT)
# The hicolor folders belong to the icon theme's own package.
set(CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION
  /usr/share/applications /usr/share/icons /usr/share/icons/hicolor
  /usr/share/icons/hicolor/32x32 /usr/share/icons/hicolor/32x32/apps
  /usr/share/icons/hicolor/128x128 /usr/share/icons/hicolor/128x128/apps
  /usr/share/icons/hicolor/256x256 /usr/share/icons/hicolor/256x256/apps
  /usr/share/icons/hicolor/512x512 /usr/share/icons/hicolor/512x512/apps)

include(CPack)
