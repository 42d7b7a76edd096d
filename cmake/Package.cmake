# The Debian package orn7: what `cmake --install` puts under /usr, made by `cpack -G DEB` in a
# build folder (bash scripts/package does that). The libraries it needs are read from the
# programs by dpkg-shlibdeps, never listed by hand, so they follow whatever the build links.
set(ORN7_PACKAGE_MAINTAINER "ORN-7 programmer maintainers <orn7@example.invalid>"
    CACHE STRING "The Debian package's Maintainer field: a name and an e-mail address")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME orn7)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "programmer for the firmware of ORN-7 devices over a serial line")
set(CPACK_PACKAGE_DESCRIPTION "\
Re-programs the firmware of an ORN-7 device over an RS-232 line (9600 baud, 8N1).
orn7-programmer is a desktop wizard that a technician clicks through. orn7 is the
command for production lines and scripts (flash, info, pack, ports, simulate), and
runs a virtual ORN-7 on a pseudo-terminal, so that both can be tried without
hardware.")

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # orn7_VERSION_ARCH.deb
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${ORN7_PACKAGE_MAINTAINER})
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
