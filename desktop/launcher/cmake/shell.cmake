# The launcher executable: the portable shell over the backend RUVO_BACKEND names. The backend's
# own file adds target `ruvo_backend` and sets RUVO_RESOURCE_DIR, where the runtime pack is staged.
set(RUVO_BACKEND_CMAKE ${CMAKE_CURRENT_LIST_DIR}/backend-${RUVO_BACKEND}.cmake)
if(NOT EXISTS ${RUVO_BACKEND_CMAKE})
  message(FATAL_ERROR "No ${RUVO_BACKEND} backend in this tree: ${RUVO_BACKEND_CMAKE} is missing")
endif()

add_executable(ruvo-launcher src/main.cpp src/lib/shell/launcher.cpp)
set_target_properties(ruvo-launcher PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
include(${RUVO_BACKEND_CMAKE})
target_link_libraries(ruvo-launcher PRIVATE ruvo_shell ruvo_backend)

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
