# The GTK 4 + WebKitGTK 6.0 backend (src/lib/shell/gtk/) and the Linux desktop's conventions.
pkg_check_modules(GTK4 REQUIRED IMPORTED_TARGET gtk4)
pkg_check_modules(WEBKITGTK REQUIRED IMPORTED_TARGET webkitgtk-6.0)
# GL's entry points, through the same dispatch GTK uses, to ask its context for the renderer.
pkg_check_modules(EPOXY REQUIRED IMPORTED_TARGET epoxy)

file(GLOB RUVO_GTK_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/lib/shell/gtk/*.cpp)
add_library(ruvo_backend STATIC ${RUVO_GTK_SOURCES})
target_link_libraries(ruvo_backend PUBLIC ruvo_shell PkgConfig::GTK4 PkgConfig::WEBKITGTK
  PkgConfig::EPOXY)

# The resource directory sits at ../share/ruvo-launcher beside bin/, as in an installed tree, so
# the launcher finds its runtime pack the same way in both.
set(RUVO_RESOURCE_DIR ${CMAKE_BINARY_DIR}/share/ruvo-launcher)

# The icon, the desktop entry and the AppStream metadata, in the build tree as when installed.
include(${CMAKE_CURRENT_LIST_DIR}/desktop_integration.cmake)

# Installed layout: bin/ruvo-launcher, the rest of it in lib/ruvo-launcher, and the staged runtime
# pack in share/ruvo-launcher (both found relative to the executable); desktop_integration.cmake adds the icons, the desktop entry and
# the metadata.
include(GNUInstallDirs)
function(ruvo_backend_install)
  install(TARGETS ruvo-launcher RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(TARGETS ruvo_launcher_body LIBRARY DESTINATION ${RUVO_LAUNCHER_LIBRARY_DIR})
  install(DIRECTORY ${RUVO_RESOURCE_DIR}/ DESTINATION ${CMAKE_INSTALL_DATADIR}/ruvo-launcher
    USE_SOURCE_PERMISSIONS)
  ruvo_install_desktop_integration()
endfunction()
