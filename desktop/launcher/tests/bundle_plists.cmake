# The macOS bundle's Info.plist and entitlements: well-formed property lists holding the
# application's identity, its URL scheme and exactly the two entitlements.
find_program(RUVO_PYTHON3 python3 REQUIRED)
set(RUVO_PLIST_CHECK ${CMAKE_CURRENT_LIST_DIR}/bundle/check_bundle_plists.py)
set(RUVO_PLIST_EXPECTED
  --app-id ${RUVO_APP_ID} --name ${RUVO_PRODUCT_NAME} --version ${PROJECT_VERSION}
  --scheme ${RUVO_URL_SCHEME} --executable ${RUVO_BUNDLE_EXECUTABLE})
add_test(NAME bundle_plists
  COMMAND ${RUVO_PYTHON3} ${RUVO_PLIST_CHECK} ${RUVO_PLIST_EXPECTED}
          ${RUVO_INFO_PLIST} ${RUVO_ENTITLEMENTS})
# The check itself must refuse a list that is not well-formed and one with a third entitlement.
foreach(case "not-well-formed|not a well-formed property list"
             "extra-entitlement|the entitlements are")
  string(REPLACE "|" ";" case "${case}")
  list(GET case 0 broken)
  list(GET case 1 reason)
  add_test(NAME bundle_plists_refuses_${broken}
    COMMAND ${RUVO_PYTHON3} ${RUVO_PLIST_CHECK} ${RUVO_PLIST_EXPECTED}
            ${RUVO_INFO_PLIST} ${CMAKE_CURRENT_LIST_DIR}/bundle/${broken}.entitlements)
  # Refused for the right reason (the check prints a reason only when it fails).
  set_tests_properties(bundle_plists_refuses_${broken} PROPERTIES
    PASS_REGULAR_EXPRESSION "${reason}")
endforeach()
set_tests_properties(bundle_plists PROPERTIES TIMEOUT 60)
