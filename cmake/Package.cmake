# The Debian package orn7: what `cmake --install` puts under /usr, made by `cpack -G DEB` in a
# build folder (bash scripts/package does that). The libraries it needs are read from the
# programs by dpkg-shlibdeps, never listed by hand, so they follow whatever the build links.

# The package's changelog is written by hand, as a Debian package's is; its latest entry gives
# the package's version (the project's, and the Debian revision after it) and its Maintainer,
# as dpkg-buildpackage takes them from debian/changelog.
set(changelog ${PROJECT_SOURCE_DIR}/resources/deb/changelog)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${changelog} ${PROJECT_SOURCE_DIR}/LICENSE)
file(STRINGS ${changelog} entry LIMIT_COUNT 1)
if(NOT entry MATCHES "^orn7 \\(([^)]+)-([^)-]+)\\) ")
  message(FATAL_ERROR "${changelog} does not begin with an entry \"orn7 (VERSION-REVISION) ...\"")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "${changelog}: the latest entry is for ${CMAKE_MATCH_1}, the project is ${PROJECT_VERSION}")
endif()
set(ORN7_PACKAGE_REVISION ${CMAKE_MATCH_2})
file(STRINGS ${changelog} signature REGEX "^ -- " LIMIT_COUNT 1)
string(REGEX REPLACE "^ -- ([^<]+<[^>]+>)  .*" "\\1" ORN7_MAINTAINER "${signature}")

# Its changelog and copyright file, in the formats Debian reads: the copyright file states
# LICENSE's terms (without its title, and the copyright line in the field of its own).
set(doc ${PROJECT_BINARY_DIR}/package-doc)
file(READ ${PROJECT_SOURCE_DIR}/LICENSE licence)
if(NOT licence MATCHES "\nCopyright \\(c\\) ([^\n]+)\n+(.+[^\n])\n*$")
  message(FATAL_ERROR "LICENSE has no line \"Copyright (c) YEAR HOLDER\" before its terms")
endif()
set(ORN7_COPYRIGHT ${CMAKE_MATCH_1})
# A field's lines start with a blank; an empty line is written " .".
string(REPLACE "\n" "\n " ORN7_LICENSE_TERMS " ${CMAKE_MATCH_2}")
string(REPLACE "\n \n" "\n .\n" ORN7_LICENSE_TERMS "${ORN7_LICENSE_TERMS}")
configure_file(${PROJECT_SOURCE_DIR}/resources/deb/copyright.in ${doc}/copyright @ONLY)
# -n: no name or time in the header, so the same changelog gives the same bytes.
add_custom_command(
  OUTPUT ${doc}/changelog.Debian.gz
  COMMAND gzip -9n <${changelog} >${doc}/changelog.Debian.gz
  DEPENDS ${changelog}
  COMMENT "Compressing the package's changelog")
add_custom_target(orn7_package_doc ALL DEPENDS ${doc}/changelog.Debian.gz)
install(FILES ${doc}/copyright ${doc}/changelog.Debian.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME orn7)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_RELEASE ${ORN7_PACKAGE_REVISION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "programmer for the firmware of ORN-7 devices over a serial line")
# Lines that fit an 80-column terminal with the field's leading blank.
set(CPACK_PACKAGE_DESCRIPTION "\
Re-programs the firmware of an ORN-7 device over an RS-232 line (9600 baud,
8N1). orn7-programmer is a desktop wizard that a technician clicks through.
orn7 is the command for production lines and scripts (flash, info, pack,
ports, simulate), and runs a virtual ORN-7 on a pseudo-terminal, so that both
can be tried without hardware.")

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # orn7_VERSION_ARCH.deb
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${ORN7_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The window's message boxes take their buttons' texts from Qt's translations, which no
# library dependency brings along.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS qt6-translations-l10n)
# Says on the first install which group a user needs for the serial ports; it changes none.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/resources/deb/postinst)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
