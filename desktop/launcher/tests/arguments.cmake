# The launcher's executable clears a link from its argument list before the toolkit is loaded: an
# audit module of the dynamic linker looks at the argument list the moment GTK is mapped.
if(TARGET ruvo-launcher AND CMAKE_SYSTEM_NAME STREQUAL "Linux")
  add_library(toolkit_load_audit MODULE arguments/toolkit_load_audit.cpp)
  add_test(NAME link_leaves_arguments_before_toolkit_loads
    COMMAND $<TARGET_FILE:ruvo-launcher> --version
            "ruvo://local-callback?exchange_token=audit-marker-7f3a")
  set_tests_properties(link_leaves_arguments_before_toolkit_loads PROPERTIES TIMEOUT 60
    ENVIRONMENT "LD_AUDIT=$<TARGET_FILE:toolkit_load_audit>;RUVO_AUDIT_MARKER=audit-marker-7f3a"
    PASS_REGULAR_EXPRESSION "\\[toolkit audit\\] the toolkit loads after the link left"
    FAIL_REGULAR_EXPRESSION "still shows the link")
endif()
