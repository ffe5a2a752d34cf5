# The core knows nothing of the shell above it. Each core header is compiled on its own against an
# include root that holds the core alone (beside the core's other include directories and
# libraries), so a header that includes "shell/…", or anything else outside the core, fails to
# build. The probe holds that root to it: a header of the shell is not found there.
#
# The root links each header by itself in folders of its own: were `core` one link to the source
# folder, "../shell/…" from a core header would lead back into the sources.
set(RUVO_CORE_ONLY_ROOT ${CMAKE_CURRENT_BINARY_DIR}/core-only-include)
file(REMOVE_RECURSE ${RUVO_CORE_ONLY_ROOT})
get_target_property(RUVO_CORE_ONLY_INCLUDES ruvo_core INCLUDE_DIRECTORIES)
list(REMOVE_ITEM RUVO_CORE_ONLY_INCLUDES ${RUVO_LAUNCHER_DIR}/src/lib)
get_target_property(RUVO_CORE_LIBRARIES ruvo_core LINK_LIBRARIES)

set(RUVO_CORE_HEADER_UNITS)
file(GLOB_RECURSE RUVO_CORE_HEADERS CONFIGURE_DEPENDS
     RELATIVE ${RUVO_LAUNCHER_DIR}/src/lib ${RUVO_LAUNCHER_DIR}/src/lib/core/*.hpp)
foreach(header ${RUVO_CORE_HEADERS})
  get_filename_component(folder ${RUVO_CORE_ONLY_ROOT}/${header} DIRECTORY)
  file(MAKE_DIRECTORY ${folder})
  file(CREATE_LINK ${RUVO_LAUNCHER_DIR}/src/lib/${header} ${RUVO_CORE_ONLY_ROOT}/${header} SYMBOLIC)
  set(unit ${CMAKE_CURRENT_BINARY_DIR}/core-headers/${header}.cpp)
  file(CONFIGURE OUTPUT ${unit} CONTENT "#include \"${header}\"\n")
  list(APPEND RUVO_CORE_HEADER_UNITS ${unit})
endforeach()
file(GLOB RUVO_SHELL_HEADERS CONFIGURE_DEPENDS
     RELATIVE ${RUVO_LAUNCHER_DIR}/src/lib ${RUVO_LAUNCHER_DIR}/src/lib/shell/*.hpp)
list(GET RUVO_SHELL_HEADERS 0 RUVO_SHELL_HEADER)
set(RUVO_CORE_ONLY_PROBE ${CMAKE_CURRENT_BINARY_DIR}/core-headers/probe.cpp)
file(CONFIGURE OUTPUT ${RUVO_CORE_ONLY_PROBE} CONTENT "#include \"${RUVO_SHELL_HEADER}\"\n")

add_library(core_headers_alone OBJECT EXCLUDE_FROM_ALL ${RUVO_CORE_HEADER_UNITS})
add_library(core_only_root_probe OBJECT EXCLUDE_FROM_ALL ${RUVO_CORE_ONLY_PROBE})
foreach(target core_headers_alone core_only_root_probe)
  target_include_directories(${target} PRIVATE ${RUVO_CORE_ONLY_ROOT} ${RUVO_CORE_ONLY_INCLUDES})
  target_link_libraries(${target} PRIVATE ${RUVO_CORE_LIBRARIES})
endforeach()

# Each test builds its target in this build tree; one at a time, as two builds of one tree clash.
add_test(NAME core_headers_include_only_the_core
  COMMAND ${CMAKE_COMMAND} --build ${CMAKE_BINARY_DIR} --target core_headers_alone)
add_test(NAME core_only_include_root_hides_the_shell
  COMMAND ${CMAKE_COMMAND} --build ${CMAKE_BINARY_DIR} --target core_only_root_probe)
set_tests_properties(core_headers_include_only_the_core core_only_include_root_hides_the_shell
  PROPERTIES TIMEOUT 600 RESOURCE_LOCK ruvo_build_tree)
set_tests_properties(core_only_include_root_hides_the_shell PROPERTIES
  PASS_REGULAR_EXPRESSION "shell/[A-Za-z0-9_]+\\.hpp: No such file or directory")
