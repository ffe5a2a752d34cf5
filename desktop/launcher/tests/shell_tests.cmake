# Tests of the portable shell (bridge, serial worker, deep-link routing, live output, command
# line): no toolkit, so they run under the sanitizers too.
file(GLOB RUVO_SHELL_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/shell/*.cpp)
add_executable(shell_tests ${RUVO_SHELL_TEST_SOURCES})
target_link_libraries(shell_tests PRIVATE ruvo_shell GTest::gtest GTest::gtest_main)
gtest_discover_tests(shell_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 60)

# The GTK backend's own logic that runs without a display; its windows are covered end to end by
# tests/e2e.
if(TARGET ruvo_backend AND RUVO_BACKEND STREQUAL "gtk")
  file(GLOB RUVO_GTK_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/gtk/*.cpp)
  add_executable(gtk_backend_tests ${RUVO_GTK_TEST_SOURCES})
  target_link_libraries(gtk_backend_tests PRIVATE ruvo_backend GTest::gtest GTest::gtest_main)
  gtest_discover_tests(gtk_backend_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 60)
endif()
