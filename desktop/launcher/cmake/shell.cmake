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

# The icon, the desktop entry and the AppStream metadata, in the build tree as when installed.
include(${CMAKE_CURRENT_LIST_DIR}/desktop_integration.cmake)

# Installed layout: bin/ruvo-launcher and the staged runtime pack in share/ruvo-launcher (found
# relative to the executable); desktop_integration.cmake adds the icons, the desktop entry and
# the metadata.
include(GNUInstallDirs)
install(TARGETS ruvo-launcher RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY ${RUVO_RESOURCE_DIR}/ DESTINATION ${CMAKE_INSTALL_DATADIR}/ruvo-launcher
  USE_SOURCE_PERMISSIONS)
ruvo_install_desktop_integration()
