# The desktop entry and the AppStream metadata, as the desktops' own validators read them. Both
# must come out clean: desktop-file-validate prints nothing then, appstreamcli only its verdict.
if(DEFINED RUVO_DESKTOP_ENTRY)
  find_program(RUVO_DESKTOP_FILE_VALIDATE desktop-file-validate REQUIRED)
  find_program(RUVO_APPSTREAMCLI appstreamcli REQUIRED)
  add_test(NAME desktop_entry_validates
    COMMAND ${RUVO_DESKTOP_FILE_VALIDATE} ${RUVO_DESKTOP_ENTRY})
  set_tests_properties(desktop_entry_validates PROPERTIES FAIL_REGULAR_EXPRESSION "[^ \n]")
  add_test(NAME metainfo_validates
    COMMAND ${RUVO_APPSTREAMCLI} validate --pedantic --no-net --explain ${RUVO_METAINFO})
  set_tests_properties(metainfo_validates PROPERTIES
    PASS_REGULAR_EXPRESSION "^[^\n]*Validation was successful\\.\n?$")
endif()
