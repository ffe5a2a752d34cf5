# `cpack -G DEB` in a build configured with RUVO_PACKAGED_BUILD: the installed layout of
# shell.cmake as a Debian package. Library dependencies are computed from the executable by
# dpkg-shlibdeps; the only ones added by hand are the programs the launcher runs itself.
# Menus, the ruvo: scheme and the icon caches are registered by the file triggers of
# desktop-file-utils and the icon theme when the package's files land in their directories, so
# the package carries no maintainer scripts.
set(RUVO_PACKAGE_MAINTAINER "Ruvo <packages@${RUVO_PRODUCT_DOMAIN}>"
    CACHE STRING "Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ruvo-launcher)
set(CPACK_PACKAGE_VENDOR Ruvo)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${RUVO_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://${RUVO_PRODUCT_DOMAIN}/")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Ruvo Local — privacy-first Mac launcher
Installs, starts, stops and opens a local copy of Ruvo, which runs as a stack of
Docker containers on this computer and serves its web interface on
http://127.0.0.1:3000. Sign-in callbacks come back as ruvo: addresses.")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# xdg-open hands addresses to the system browser; bash runs the runtime's control script.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "bash, xdg-utils")
# What turns the desktop entry into the ruvo: handler that xdg-open finds (mimeinfo.cache).
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "desktop-file-utils")
include(CPack)
