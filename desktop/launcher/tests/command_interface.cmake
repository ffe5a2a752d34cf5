# The command interface's reading of answers, run in node against answers cut at every place.
add_executable(page_scripts_text ${CMAKE_CURRENT_LIST_DIR}/page_scripts_text.cpp)
target_link_libraries(page_scripts_text PRIVATE ruvo_shell)
add_test(NAME command_interface_reads_answers
  COMMAND node --test ${PROJECT_SOURCE_DIR}/tests/page/command-interface.test.mjs)
set_tests_properties(command_interface_reads_answers PROPERTIES TIMEOUT 120
  ENVIRONMENT "RUVO_PAGE_SCRIPTS_TEXT=$<TARGET_FILE:page_scripts_text>")
