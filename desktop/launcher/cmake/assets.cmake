# Target `ruvo_assets`: a static library with the front end (every file of desktop/ui) and the
# command permissions (permissions/*.json, capabilities/*.json) compiled in. It defines the
# functions declared in core/embedded_resources.hpp and links ruvo_core; the launcher executable
# links it. `ruvo_add_embedded_resources` builds further tables of the same kind (tests use one
# over a fixture directory).
include_guard(GLOBAL)

pkg_check_modules(RUVO_GLIB REQUIRED IMPORTED_TARGET glib-2.0)

get_filename_component(RUVO_LAUNCHER_DIR "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)

# Host tool run at build time; not part of the launcher.
add_executable(embed_assets ${RUVO_LAUNCHER_DIR}/tools/embed_assets.cpp
                            ${RUVO_LAUNCHER_DIR}/tools/html_scan.cpp)
target_include_directories(embed_assets PRIVATE ${RUVO_LAUNCHER_DIR}/src/lib
                                                ${CMAKE_CURRENT_BINARY_DIR}/generated)
target_link_libraries(embed_assets PRIVATE PkgConfig::BROTLI PkgConfig::RUVO_GLIB)

# ruvo_add_embedded_resources(<target> UI_ROOT <dir> [PERMISSIONS <dir>] [CAPABILITIES <dir>])
# Every file below UI_ROOT (hidden files excepted) and every *.json of the two directories is
# globbed at configure time; new files are picked up on the next build.
function(ruvo_add_embedded_resources target)
  cmake_parse_arguments(ARG "" "UI_ROOT;PERMISSIONS;CAPABILITIES" "" ${ARGN})

  file(GLOB_RECURSE globbed CONFIGURE_DEPENDS LIST_DIRECTORIES false "${ARG_UI_ROOT}/*")
  set(ui_files "")
  foreach(file ${globbed})
    file(RELATIVE_PATH relative "${ARG_UI_ROOT}" "${file}")
    if(NOT relative MATCHES "(^|/)\\.")
      list(APPEND ui_files "${file}")
    endif()
  endforeach()
  list(SORT ui_files)

  set(permission_files "")
  if(ARG_PERMISSIONS)
    file(GLOB permission_files CONFIGURE_DEPENDS "${ARG_PERMISSIONS}/*.json")
    list(SORT permission_files)
  endif()
  set(capability_files "")
  if(ARG_CAPABILITIES)
    file(GLOB capability_files CONFIGURE_DEPENDS "${ARG_CAPABILITIES}/*.json")
    list(SORT capability_files)
  endif()

  set(generated "${CMAKE_CURRENT_BINARY_DIR}/${target}_embedded.cpp")
  add_custom_command(
    OUTPUT "${generated}"
    COMMAND embed_assets "${generated}" --ui-root "${ARG_UI_ROOT}" --ui ${ui_files}
            --permission ${permission_files} --capability ${capability_files}
    DEPENDS embed_assets ${ui_files} ${permission_files} ${capability_files}
    COMMENT "Embedding ${target}"
    VERBATIM)
  add_library(${target} STATIC "${generated}")
  target_link_libraries(${target} PUBLIC ruvo_core)
endfunction()

ruvo_add_embedded_resources(ruvo_assets
  UI_ROOT "${RUVO_LAUNCHER_DIR}/../ui"
  PERMISSIONS "${RUVO_LAUNCHER_DIR}/permissions"
  CAPABILITIES "${RUVO_LAUNCHER_DIR}/capabilities")
