# The portable libraries must build on macOS too: none of their object files may call what only
# Linux has (macos_missing_calls.txt). Files named for a system (`*_linux.cpp`) are exempt; they
# have an `*_apple.cpp` twin. A further portable library joins by its target name here.
set(RUVO_PORTABLE_LIBRARIES ruvo_core ruvo_shell)

set(RUVO_PORTABLE_LIBRARY_FILES)
foreach(library ${RUVO_PORTABLE_LIBRARIES})
  list(APPEND RUVO_PORTABLE_LIBRARY_FILES $<TARGET_FILE:${library}>)
endforeach()
add_test(NAME portable_libraries_call_nothing_macos_lacks
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/check_portable_symbols.sh
          ${CMAKE_CURRENT_LIST_DIR}/macos_missing_calls.txt ${RUVO_PORTABLE_LIBRARY_FILES})
set_tests_properties(portable_libraries_call_nothing_macos_lacks PROPERTIES TIMEOUT 60)
