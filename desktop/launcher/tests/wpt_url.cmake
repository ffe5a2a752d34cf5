# URL conformance: every case of the web-platform-tests data, read at run time.
add_executable(wpt_url_runner ${CMAKE_CURRENT_LIST_DIR}/wpt_url_runner.cpp)
target_link_libraries(wpt_url_runner PRIVATE ruvo_core)
add_test(NAME wpt_url
         COMMAND wpt_url_runner ${PROJECT_SOURCE_DIR}/../shared/testdata/wpt-url/urltestdata.json)
set_tests_properties(wpt_url PROPERTIES TIMEOUT 120)
