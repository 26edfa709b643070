# The Debian package: `cpack -G DEB` in the build directory writes
# kestran_<version>_<arch>.deb with the stripped program, the manual page and
# the README and licence under share/doc/kestran/.
set(KESTRAN_MAINTAINER "The KESTRAN developers <kestran@example.org>"
    CACHE STRING "Maintainer named in the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kestran)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${KESTRAN_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "change the security level of Orvandel bulletin-board users in place")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${KESTRAN_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The dependencies are those of the shared libraries the program links.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The long description; CPack indents it and marks the empty line.
set(CPACK_PACKAGE_DESCRIPTION
    "KESTRAN is the level-adjust utility of the Orvandel bulletin-board system.
Run in the board's directory as `kestran /S=10 /N=20`, it gives every user
of security level 10 in OVUSERS.DAT level 20, rewriting each such 315-byte
record in place, while an 80 x 25 colour screen shows the progress.

It honours the board's file sharing and record locks, so it can run beside
a board under a DOS emulator, and it can append every change to a log.")

include(CPack)
