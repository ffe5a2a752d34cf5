# The launcher executable: the portable shell over the backend RUVO_BACKEND names. The backend's
# own file adds target `ruvo_backend` and sets RUVO_RESOURCE_DIR, where the runtime pack is staged.
set(RUVO_BACKEND_CMAKE ${CMAKE_CURRENT_LIST_DIR}/backend-${RUVO_BACKEND}.cmake)
if(NOT EXISTS ${RUVO_BACKEND_CMAKE})
  message(FATAL_ERROR "No ${RUVO_BACKEND} backend in this tree: ${RUVO_BACKEND_CMAKE} is missing")
endif()

# On Linux the executable is small: a link the desktop hands over on the command line is readable
# by every user in the process list until the launcher clears it, and mapping the toolkit and the
# web engine (some 170 libraries) takes tens of milliseconds. So the executable links nothing but
# the C++ runtime, clears its arguments first thing, and only then loads the rest of the launcher,
# toolkit and all, from lib/ruvo-launcher beside bin/ (as the resource directory sits in share/).
# Elsewhere the executable is the whole launcher: on macOS links arrive as events, never as
# arguments.
add_executable(ruvo-launcher src/main.cpp)
set_target_properties(ruvo-launcher PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
target_include_directories(ruvo-launcher PRIVATE src src/lib ${CMAKE_CURRENT_BINARY_DIR}/generated)
include(${RUVO_BACKEND_CMAKE})
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  set(RUVO_LAUNCHER_LIBRARY_DIR lib/ruvo-launcher)
  add_library(ruvo_launcher_body SHARED src/launcher_body.cpp src/lib/shell/launcher.cpp)
  set_target_properties(ruvo_launcher_body PROPERTIES
    OUTPUT_NAME ruvo-launcher
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/${RUVO_LAUNCHER_LIBRARY_DIR})
  set_target_properties(ruvo_core ruvo_assets ruvo_shell ruvo_backend PROPERTIES
    POSITION_INDEPENDENT_CODE ON)
  target_link_libraries(ruvo_launcher_body PRIVATE ruvo_shell ruvo_backend)
  # Only the entry point is the library's interface; the rest stays inside it.
  target_link_options(ruvo_launcher_body PRIVATE -Wl,--exclude-libs,ALL -Wl,--as-needed)
  target_sources(ruvo-launcher PRIVATE src/enter_launcher_linux.cpp
    src/lib/core/process_arguments.cpp src/lib/core/platform_calls_linux.cpp)
  target_compile_definitions(ruvo-launcher PRIVATE
    RUVO_LAUNCHER_LIBRARY="../${RUVO_LAUNCHER_LIBRARY_DIR}/$<TARGET_FILE_NAME:ruvo_launcher_body>")
  target_link_options(ruvo-launcher PRIVATE -Wl,--as-needed)
  add_dependencies(ruvo-launcher ruvo_launcher_body)
else()
  target_sources(ruvo-launcher PRIVATE src/enter_launcher_linked.cpp src/launcher_body.cpp
    src/lib/shell/launcher.cpp)
  target_link_libraries(ruvo-launcher PRIVATE ruvo_shell ruvo_backend)
endif()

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

if(COMMAND ruvo_backend_install)
  ruvo_backend_install()
endif()
