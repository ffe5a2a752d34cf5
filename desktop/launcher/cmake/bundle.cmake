# The macOS bundle's property lists: Info.plist (the application's identity and its URL scheme),
# filled in from the build settings, and the signing entitlements (the hardened runtime's two
# exceptions the web view's script engine needs; no sandbox). A Cocoa build puts them into the
# bundle and signs with them; every build fills them in, so the tests check them here too.
set(RUVO_BUNDLE_EXECUTABLE ruvo-launcher)
set(RUVO_INFO_PLIST ${CMAKE_CURRENT_BINARY_DIR}/macos/Info.plist)
set(RUVO_ENTITLEMENTS ${CMAKE_CURRENT_SOURCE_DIR}/macos/launcher.entitlements)
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/macos/Info.plist.in ${RUVO_INFO_PLIST} @ONLY)
