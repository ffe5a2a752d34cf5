# The build's backend choice: outside macOS, asking for the Cocoa backend stops the configure step
# with a message that says why, before anything is looked for or built.
if(NOT APPLE)
  add_test(NAME cocoa_backend_refused_off_macos
    COMMAND ${CMAKE_COMMAND} -S ${PROJECT_SOURCE_DIR} -B ${CMAKE_CURRENT_BINARY_DIR}/cocoa-refused
            -DRUVO_BACKEND=cocoa)
  set_tests_properties(cocoa_backend_refused_off_macos PROPERTIES
    PASS_REGULAR_EXPRESSION "RUVO_BACKEND=cocoa builds on macOS only" TIMEOUT 60)
endif()
