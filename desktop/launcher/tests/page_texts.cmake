# The page's titles for the backend's real error texts: backend_texts produces the texts by running
# the operations, and the page-script test matches them with the page's own rules.
add_executable(backend_texts ${CMAKE_CURRENT_LIST_DIR}/backend_texts.cpp)
target_link_libraries(backend_texts PRIVATE ruvo_core)
add_test(NAME page_titles_for_backend_texts
  COMMAND node --test ${PROJECT_SOURCE_DIR}/tests/page/backend-texts.test.mjs)
set_tests_properties(page_titles_for_backend_texts PROPERTIES TIMEOUT 120
  ENVIRONMENT "RUVO_BACKEND_TEXTS=$<TARGET_FILE:backend_texts>")
