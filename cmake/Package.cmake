# The Debian packages, made by `cpack -G DEB` in a build folder (bash scripts/package does
# that), each what `cmake --install` puts under /usr from its install component:
# - orn7 (cli): the command line alone, without Qt, libjpeg or a desktop entry, which is
#   what a headless station PC installs;
# - orn7-programmer (wizard): the desktop wizard with its menu entry, its icons and the file
#   type of containers. It shares no file with orn7, and needs nothing of it.
# The libraries each needs are read from its program by dpkg-shlibdeps, never listed by hand,
# so they follow whatever the build links; so is the list of them in its copyright file.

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

# Their changelog and copyright files, in the formats Debian reads. The changelog is the one of
# the source both are built from. The copyright file states LICENSE's terms (without its title,
# and the copyright line in the field of its own); the libraries its program links are named
# when the package is made (cmake/PackageCopyright.cmake), @ORN7_LINKED@ stands for them until
# then.
set(doc ${PROJECT_BINARY_DIR}/package-doc)
file(READ ${PROJECT_SOURCE_DIR}/LICENSE licence)
if(NOT licence MATCHES "\nCopyright \\(c\\) ([^\n]+)\n+(.+[^\n])\n*$")
  message(FATAL_ERROR "LICENSE has no line \"Copyright (c) YEAR HOLDER\" before its terms")
endif()
set(ORN7_COPYRIGHT ${CMAKE_MATCH_1})
# A field's lines start with a blank; an empty line is written " .".
string(REPLACE "\n" "\n " ORN7_LICENSE_TERMS " ${CMAKE_MATCH_2}")
string(REPLACE "\n \n" "\n .\n" ORN7_LICENSE_TERMS "${ORN7_LICENSE_TERMS}")
set(ORN7_LINKED @ORN7_LINKED@)
# -n: no name or time in the header, so the same changelog gives the same bytes.
add_custom_command(
  OUTPUT ${doc}/changelog.Debian.gz
  COMMAND gzip -9n <${changelog} >${doc}/changelog.Debian.gz
  DEPENDS ${changelog}
  COMMENT "Compressing the packages' changelog")
add_custom_target(orn7_package_doc ALL DEPENDS ${doc}/changelog.Debian.gz)
foreach(item IN ITEMS "cli;orn7" "wizard;orn7-programmer")
  list(GET item 0 component)
  list(GET item 1 ORN7_PACKAGE)
  configure_file(${PROJECT_SOURCE_DIR}/resources/deb/copyright.in ${doc}/${ORN7_PACKAGE}/copyright @ONLY)
  install(FILES ${doc}/${ORN7_PACKAGE}/copyright ${doc}/changelog.Debian.gz
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${ORN7_PACKAGE} COMPONENT ${component})
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL cli)
if(ORN7_GUI)
  list(APPEND CPACK_COMPONENTS_ALL wizard)
endif()
set(CPACK_PACKAGE_NAME orn7)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_RELEASE ${ORN7_PACKAGE_REVISION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/PackageCopyright.cmake)

# The first line is the summary; the others fit an 80-column terminal with the field's
# leading blank.
set(CPACK_DEBIAN_CLI_PACKAGE_NAME orn7)
set(CPACK_DEBIAN_CLI_DESCRIPTION "\
command-line programmer for the firmware of ORN-7 devices, and its station
Re-programs the firmware of ORN-7 devices over an RS-232 line (9600 baud,
8N1) without a window, for production lines and scripts: orn7 flash programs
one device or several at once; orn7 station runs a production line's
station, unattended, programming unit after unit on each of its ports and
recording each unit; orn7 info shows a firmware container and its SHA-256
sums, orn7 pack makes one, orn7 ports lists and probes the serial ports, and
orn7 simulate runs virtual ORN-7s on pseudo-terminals, so that all of it can
be tried without hardware.
.
This package needs no desktop: it is what a station PC installs. The
desktop wizard is in the package orn7-programmer.")
set(CPACK_DEBIAN_WIZARD_PACKAGE_NAME orn7-programmer)
set(CPACK_DEBIAN_WIZARD_DESCRIPTION "\
desktop wizard that re-programs the firmware of ORN-7 devices
Re-programs the firmware of an ORN-7 device over an RS-232 line (9600 baud,
8N1) in six steps that a technician clicks through: set the device's
switches, connect the cable and choose the port; the wizard identifies the
device, clears its memory, sends the firmware and says when the device is
programmed. Its window speaks Polish. It opens firmware containers (*.orn)
from the desktop menu and file managers, and --simulate starts a virtual
ORN-7 inside it to train on without hardware.
.
The command line for production lines and stations is in the package orn7.")
set(CPACK_DEBIAN_WIZARD_PACKAGE_SUGGESTS orn7)
# The window's message boxes take their buttons' texts from Qt's translations, which no
# library dependency brings along.
set(CPACK_DEBIAN_WIZARD_PACKAGE_RECOMMENDS qt6-translations-l10n)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # PACKAGE_VERSION_ARCH.deb
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${ORN7_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Each says on its first install which group a user needs for the serial ports; it changes
# none.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/resources/deb/postinst)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
