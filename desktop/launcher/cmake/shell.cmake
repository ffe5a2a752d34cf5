# The GTK 4 + WebKitGTK 6.0 shell and the launcher executable.
pkg_check_modules(GTK4 REQUIRED IMPORTED_TARGET gtk4)
pkg_check_modules(WEBKITGTK REQUIRED IMPORTED_TARGET webkitgtk-6.0)
find_package(Threads REQUIRED)

include(${CMAKE_CURRENT_LIST_DIR}/assets.cmake OPTIONAL RESULT_VARIABLE RUVO_ASSETS_CMAKE)

file(GLOB RUVO_SHELL_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_CURRENT_SOURCE_DIR}/src/lib/shell/*.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/lib/shell/gtk/*.cpp)
add_library(ruvo_shell STATIC ${RUVO_SHELL_SOURCES})
target_include_directories(ruvo_shell PUBLIC src/lib)
target_link_libraries(ruvo_shell PUBLIC ruvo_core PkgConfig::GTK4 PkgConfig::WEBKITGTK Threads::Threads)
if(TARGET ruvo_assets)
  target_link_libraries(ruvo_shell PUBLIC ruvo_assets)
endif()

add_executable(ruvo-launcher src/main.cpp)
target_link_libraries(ruvo-launcher PRIVATE ruvo_shell)
set_target_properties(ruvo-launcher PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)

# The resource directory sits at ../share/ruvo-launcher beside bin/, as in an installed tree, so
# the launcher finds its runtime pack the same way in both.
set(RUVO_RESOURCE_DIR ${CMAKE_BINARY_DIR}/share/ruvo-launcher)
set(RUVO_STAGE_SCRIPT ${CMAKE_CURRENT_SOURCE_DIR}/../scripts/stage-runtime.sh)
if(EXISTS ${RUVO_STAGE_SCRIPT})
  add_custom_target(ruvo_stage_runtime ALL
    COMMAND bash ${RUVO_STAGE_SCRIPT} ${RUVO_RESOURCE_DIR}
    COMMENT "Staging the runtime pack into ${RUVO_RESOURCE_DIR}"
    VERBATIM)
else()
  add_custom_target(ruvo_stage_runtime ALL
    COMMAND ${CMAKE_COMMAND} -E make_directory ${RUVO_RESOURCE_DIR}
    VERBATIM)
endif()
add_dependencies(ruvo-launcher ruvo_stage_runtime)

# The icon goes into the hicolor theme below share/, in the build tree as when installed, where
# the launcher adds it to the icon theme's search path.
set(RUVO_ICON_SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/icons/icon.png)
set(RUVO_ICON_THEME_DIR share/icons/hicolor/512x512/apps)
set(RUVO_BUILD_ICON ${CMAKE_BINARY_DIR}/${RUVO_ICON_THEME_DIR}/ruvo-launcher.png)
add_custom_command(OUTPUT ${RUVO_BUILD_ICON}
  COMMAND ${CMAKE_COMMAND} -E copy ${RUVO_ICON_SOURCE} ${RUVO_BUILD_ICON}
  DEPENDS ${RUVO_ICON_SOURCE}
  VERBATIM)
add_custom_target(ruvo_icon ALL DEPENDS ${RUVO_BUILD_ICON})
add_dependencies(ruvo-launcher ruvo_icon)

# Installed layout: bin/ruvo-launcher, the staged runtime pack in share/ruvo-launcher (found
# relative to the executable), the icon in the hicolor theme and the desktop entry that registers
# the launcher as the handler of ruvo: addresses.
include(GNUInstallDirs)
install(TARGETS ruvo-launcher RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY ${RUVO_RESOURCE_DIR}/ DESTINATION ${CMAKE_INSTALL_DATADIR}/ruvo-launcher
  USE_SOURCE_PERMISSIONS)
install(FILES ${RUVO_ICON_SOURCE} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/512x512/apps
  RENAME ruvo-launcher.png)
# The entry's Exec names the installed binary by its absolute path, so the scheme works for any
# prefix, whether or not its bin/ is on the desktop session's PATH. The prefix is only known at
# install time.
set(RUVO_DESKTOP_ENTRY ${CMAKE_CURRENT_SOURCE_DIR}/ruvo-launcher.desktop)
install(CODE "
  set(ruvo_prefix \"\${CMAKE_INSTALL_PREFIX}\")
  set(ruvo_apps \"\$ENV{DESTDIR}\${ruvo_prefix}/${CMAKE_INSTALL_DATADIR}/applications\")
  file(READ \"${RUVO_DESKTOP_ENTRY}\" ruvo_entry)
  set(ruvo_exec \"\${ruvo_prefix}/${CMAKE_INSTALL_BINDIR}/ruvo-launcher\")
  if(ruvo_exec MATCHES \" \")
    set(ruvo_exec \"\\\"\${ruvo_exec}\\\"\")
  endif()
  string(REPLACE \"Exec=ruvo-launcher \" \"Exec=\${ruvo_exec} \" ruvo_entry \"\${ruvo_entry}\")
  message(STATUS \"Installing: \${ruvo_apps}/ruvo-launcher.desktop\")
  file(MAKE_DIRECTORY \"\${ruvo_apps}\")
  file(WRITE \"\${ruvo_apps}/ruvo-launcher.desktop\" \"\${ruvo_entry}\")
")
