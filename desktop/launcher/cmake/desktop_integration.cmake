# How the launcher presents itself to a Linux desktop: everything is named after the application
# id, which is also the window's (its Wayland app id and its X11 class), so docks and menus tie
# the running window to its entry and icon.
#   share/icons/hicolor/<size>/apps/<id>.png and scalable/apps/<id>.svg
#   share/applications/<id>.desktop   (registers the launcher for ruvo: addresses)
#   share/metainfo/<id>.metainfo.xml  (AppStream)
#   share/dbus-1/services/<id>.service (starts the launcher when the desktop hands it a link over
#                                       the session bus and none runs; the entry is
#                                       DBusActivatable, its Exec stays for desktops that are not)
# They are laid out below the build tree's share/ as they are installed, so the launcher finds its
# icon the same way in both.
find_program(RUVO_RSVG_CONVERT rsvg-convert REQUIRED)

set(RUVO_LINUX_DIR ${CMAKE_CURRENT_SOURCE_DIR}/linux)
set(RUVO_ICON_PNG ${CMAKE_CURRENT_SOURCE_DIR}/icons/icon.png)
set(RUVO_ICON_SVG ${CMAKE_CURRENT_SOURCE_DIR}/icons/icon.svg)
set(RUVO_BUILD_SHARE ${CMAKE_BINARY_DIR}/share)
# The sizes the desktops' icon lookups ask for; 512 is the drawn icon itself.
set(RUVO_ICON_SIZES 16 24 32 48 64 128 256)

set(ruvo_icon_outputs "")
foreach(size ${RUVO_ICON_SIZES})
  set(out ${RUVO_BUILD_SHARE}/icons/hicolor/${size}x${size}/apps/${RUVO_APP_ID}.png)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${RUVO_BUILD_SHARE}/icons/hicolor/${size}x${size}/apps
    COMMAND ${RUVO_RSVG_CONVERT} --width ${size} --height ${size} --output ${out} ${RUVO_ICON_SVG}
    DEPENDS ${RUVO_ICON_SVG}
    VERBATIM)
  list(APPEND ruvo_icon_outputs ${out})
endforeach()
foreach(pair "512x512/apps/${RUVO_APP_ID}.png|${RUVO_ICON_PNG}"
             "scalable/apps/${RUVO_APP_ID}.svg|${RUVO_ICON_SVG}")
  string(REPLACE "|" ";" pair "${pair}")
  list(GET pair 0 relative)
  list(GET pair 1 source)
  set(out ${RUVO_BUILD_SHARE}/icons/hicolor/${relative})
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E copy ${source} ${out}
    DEPENDS ${source}
    VERBATIM)
  list(APPEND ruvo_icon_outputs ${out})
endforeach()
add_custom_target(ruvo_icon ALL DEPENDS ${ruvo_icon_outputs})
add_dependencies(ruvo-launcher ruvo_icon)

# The entry's Exec names the launcher as found through PATH. The bus starts services by absolute
# path, never through PATH: the build tree's service names the built binary. Installed copies name
# the installed binary in both places; they are written at install time, when the prefix is known,
# from copies made here with a placeholder.
set(RUVO_DESKTOP_ENTRY ${RUVO_BUILD_SHARE}/applications/${RUVO_APP_ID}.desktop)
set(RUVO_DBUS_SERVICE ${RUVO_BUILD_SHARE}/dbus-1/services/${RUVO_APP_ID}.service)
set(RUVO_METAINFO ${RUVO_BUILD_SHARE}/metainfo/${RUVO_APP_ID}.metainfo.xml)
set(RUVO_INSTALL_TEMPLATES ${CMAKE_BINARY_DIR}/install-templates)
set(RUVO_INSTALLED_EXEC_PLACEHOLDER "@RUVO_INSTALLED_EXEC@")

set(RUVO_DESKTOP_EXEC ruvo-launcher)
set(RUVO_SERVICE_EXEC ${CMAKE_BINARY_DIR}/bin/ruvo-launcher)
if(RUVO_SERVICE_EXEC MATCHES " ")
  set(RUVO_SERVICE_EXEC "\"${RUVO_SERVICE_EXEC}\"")
endif()
configure_file(${RUVO_LINUX_DIR}/launcher.desktop.in ${RUVO_DESKTOP_ENTRY} @ONLY)
configure_file(${RUVO_LINUX_DIR}/launcher.service.in ${RUVO_DBUS_SERVICE} @ONLY)
set(RUVO_DESKTOP_EXEC ${RUVO_INSTALLED_EXEC_PLACEHOLDER})
set(RUVO_SERVICE_EXEC ${RUVO_INSTALLED_EXEC_PLACEHOLDER})
configure_file(${RUVO_LINUX_DIR}/launcher.desktop.in
  ${RUVO_INSTALL_TEMPLATES}/applications/${RUVO_APP_ID}.desktop @ONLY)
configure_file(${RUVO_LINUX_DIR}/launcher.service.in
  ${RUVO_INSTALL_TEMPLATES}/dbus-1/services/${RUVO_APP_ID}.service @ONLY)
configure_file(${RUVO_LINUX_DIR}/launcher.metainfo.xml.in ${RUVO_METAINFO} @ONLY)

function(ruvo_install_desktop_integration)
  install(DIRECTORY ${RUVO_BUILD_SHARE}/icons/ DESTINATION ${CMAKE_INSTALL_DATADIR}/icons)
  install(FILES ${RUVO_METAINFO} DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
  # The installed binary by its absolute path, so the scheme works for any prefix, whether or not
  # its bin/ is on the desktop session's PATH.
  install(CODE "
    set(ruvo_prefix \"\${CMAKE_INSTALL_PREFIX}\")
    set(ruvo_exec \"\${ruvo_prefix}/${CMAKE_INSTALL_BINDIR}/ruvo-launcher\")
    if(ruvo_exec MATCHES \" \")
      set(ruvo_exec \"\\\"\${ruvo_exec}\\\"\")
    endif()
    foreach(ruvo_file applications/${RUVO_APP_ID}.desktop dbus-1/services/${RUVO_APP_ID}.service)
      file(READ \"${RUVO_INSTALL_TEMPLATES}/\${ruvo_file}\" ruvo_text)
      string(REPLACE \"${RUVO_INSTALLED_EXEC_PLACEHOLDER}\" \"\${ruvo_exec}\" ruvo_text \"\${ruvo_text}\")
      set(ruvo_out \"\$ENV{DESTDIR}\${ruvo_prefix}/${CMAKE_INSTALL_DATADIR}/\${ruvo_file}\")
      message(STATUS \"Installing: \${ruvo_out}\")
      file(WRITE \"\${ruvo_out}\" \"\${ruvo_text}\")
    endforeach()
  ")
endfunction()
