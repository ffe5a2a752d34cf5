# The focus wrap script as the backend runs it, for the end-to-end tests to run over pages of
# their own.
add_executable(focus_wrap_text ${CMAKE_CURRENT_SOURCE_DIR}/focus_wrap_text.cpp)
target_link_libraries(focus_wrap_text PRIVATE ruvo_shell)
