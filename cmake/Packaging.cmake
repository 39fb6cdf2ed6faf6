# Packages of the desktop client, built by CPack from one install tree:
#
#   cpack -G DEB   halvern_<version>_<arch>.deb for the system's package
#                  manager (/usr/bin/halvern, launcher entry, icon, AppStream
#                  metadata; dependencies found by dpkg-shlibdeps)
#   cpack -G TGZ   halvern-<version>-linux-<arch>.tar.gz, the per-user
#                  package: unpacked and installed without root by its
#                  share/halvern/install-user.sh under
#                  ~/.local/share/halvern/app/<version>/, and the package
#                  the updater downloads, verifies and swaps in.
#
# (scripts/package.sh runs both from the build folder.)
if(NOT TARGET halvern)
  return()
endif()

string(TIMESTAMP HALVERN_RELEASE_DATE "%Y-%m-%d" UTC)
set(HALVERN_PACKAGING_DIR ${CMAKE_SOURCE_DIR}/packaging)
configure_file(${HALVERN_PACKAGING_DIR}/com.halvern.desktop.metainfo.xml
  ${CMAKE_BINARY_DIR}/packaging/com.halvern.desktop.metainfo.xml @ONLY)

install(TARGETS halvern RUNTIME DESTINATION bin)
install(FILES ${HALVERN_PACKAGING_DIR}/com.halvern.desktop.desktop DESTINATION share/applications)
install(FILES ${HALVERN_PACKAGING_DIR}/com.halvern.desktop.svg DESTINATION share/icons/hicolor/scalable/apps)
install(FILES ${CMAKE_BINARY_DIR}/packaging/com.halvern.desktop.metainfo.xml DESTINATION share/metainfo)
install(PROGRAMS ${HALVERN_PACKAGING_DIR}/install-user.sh DESTINATION share/halvern)

# What Debian expects of every package: the copyright file and a compressed
# changelog (gzip -n, so that the package is the same on every build).
string(TIMESTAMP HALVERN_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
file(WRITE ${CMAKE_BINARY_DIR}/packaging/changelog
  "halvern (${PROJECT_VERSION}) stable; urgency=medium\n\n  * Release ${PROJECT_VERSION}.\n\n"
  " -- Halvern desktop team <desktop@halvern.cloud>  ${HALVERN_CHANGELOG_DATE}\n")
execute_process(COMMAND gzip -9nf ${CMAKE_BINARY_DIR}/packaging/changelog)
execute_process(COMMAND gzip -9nc ${HALVERN_PACKAGING_DIR}/halvern.1 OUTPUT_FILE ${CMAKE_BINARY_DIR}/packaging/halvern.1.gz)
install(FILES ${CMAKE_BINARY_DIR}/packaging/halvern.1.gz DESTINATION share/man/man1)
install(FILES ${HALVERN_PACKAGING_DIR}/copyright ${CMAKE_BINARY_DIR}/packaging/changelog.gz DESTINATION share/doc/halvern)

if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64)$")
  set(HALVERN_PACKAGE_ARCH x86_64)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
  set(HALVERN_PACKAGE_ARCH aarch64)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
else()
  set(HALVERN_PACKAGE_ARCH ${CMAKE_SYSTEM_PROCESSOR})
endif()

set(CPACK_PACKAGE_NAME halvern)
set(CPACK_PACKAGE_VENDOR "Halvern")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Offline-first project management for construction businesses")
set(CPACK_PACKAGE_CONTACT "Halvern desktop team <desktop@halvern.cloud>")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://halvern.cloud")
# Release builds carry no debug information in the packages.
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR "DEB;TGZ")
set(CPACK_SOURCE_GENERATOR "")
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)

# The per-user package: the name the updater and the release folder expect.
set(CPACK_PACKAGE_FILE_NAME "halvern-${PROJECT_VERSION}-linux-${HALVERN_PACKAGE_ARCH}")

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The summary above is the first line; this is the long description.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Halvern keeps a construction business's projects, claims, variations and
site records on this computer, works without a connection and syncs with
the Halvern platform when one is available.")

include(CPack)
