# The asset generator: its HTML scan on its own, and a table generated from a fixture front end
# (with the launcher's real permission files) served through the core.
ruvo_add_embedded_resources(ruvo_assets_fixture
  UI_ROOT "${CMAKE_CURRENT_SOURCE_DIR}/fixtures/embed_ui"
  PERMISSIONS "${RUVO_LAUNCHER_DIR}/permissions"
  CAPABILITIES "${RUVO_LAUNCHER_DIR}/capabilities")

add_executable(embedded_resources_tests
  ${CMAKE_CURRENT_SOURCE_DIR}/embedded/embedded_resources_test.cpp
  ${RUVO_LAUNCHER_DIR}/tools/html_scan.cpp)
target_include_directories(embedded_resources_tests PRIVATE ${RUVO_LAUNCHER_DIR}/tools)
target_link_libraries(embedded_resources_tests PRIVATE
  ruvo_assets_fixture GTest::gtest GTest::gmock GTest::gtest_main)
gtest_discover_tests(embedded_resources_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 60)
