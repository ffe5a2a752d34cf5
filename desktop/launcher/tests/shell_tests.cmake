# Tests of the shell's portable parts (bridge protocol, serial worker); the GTK side is covered
# end to end by tests/e2e.
if(TARGET ruvo_shell)
  file(GLOB RUVO_SHELL_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/shell/*.cpp
    ${CMAKE_CURRENT_LIST_DIR}/gtk/*.cpp)
  add_executable(shell_tests ${RUVO_SHELL_TEST_SOURCES})
  target_link_libraries(shell_tests PRIVATE ruvo_shell GTest::gtest GTest::gtest_main)
  gtest_discover_tests(shell_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 60)
endif()
