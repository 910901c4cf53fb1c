# Installation and the Debian package.
#
# Layout under the prefix (default /usr/local; the package uses /usr):
#   lib/vidorra/            the program, its own shared libraries, the stand-ins for the card
#                           vendor's libraries and driver and the DirectX set-up library, the four
#                           setup libraries, the shipped settings files vidorra.INI (Japanese)
#                           and vidorra.en.INI (English), and the marker
#                           vidorra.installed. The module loader looks in the executable's folder,
#                           so everything the program or the installer loads lies there.
#   bin/vidorra             a link to lib/vidorra/vidorra
#   share/applications/     the desktop entry; share/metainfo/ the AppStream description;
#   share/icons/hicolor/    the icon at every size the desktop asks for;
#   share/man/man1/         the manual page, share/man/ja/man1/ its Japanese translation;
#   share/doc/vidorra/      copyright and changelog.
# Each user's settings live in $XDG_CONFIG_HOME/vidorra (app/settingsfile.h), the system root in
# $XDG_DATA_HOME/vidorra/system; the installation itself is never written by the program.
set(VIDORRA_INSTALL_LIBDIR lib/vidorra)
set(VIDORRA_APP_ID org.vidorra.Vidorra)

# The project's own shared libraries (vidorra_*), whatever their number: every folder's targets.
function(_vidorra_shared_libraries dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  set(found "")
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "SHARED_LIBRARY" AND target MATCHES "^vidorra_")
      list(APPEND found ${target})
    endif()
  endforeach()
  foreach(subdir IN LISTS subdirs)
    if(NOT subdir MATCHES "/(tests|bench)(/|$)")
      _vidorra_shared_libraries(${subdir} more)
      list(APPEND found ${more})
    endif()
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()
_vidorra_shared_libraries(${PROJECT_SOURCE_DIR} _vidorra_libraries)

# The program, its libraries, and what it or the installer loads at run time.
install(TARGETS vidorra RUNTIME DESTINATION ${VIDORRA_INSTALL_LIBDIR})
install(TARGETS ${_vidorra_libraries} btvid_standin tvcontrol_standin kavri_standin dsetup
                cardprobe uninstclean osprobe gfxsetup
        LIBRARY DESTINATION ${VIDORRA_INSTALL_LIBDIR})
install(FILES ${VIDORRA_SETTINGS_FILES} ${PROJECT_SOURCE_DIR}/res/linux/vidorra.installed
        DESTINATION ${VIDORRA_INSTALL_LIBDIR})

file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/install)
file(CREATE_LINK ../${VIDORRA_INSTALL_LIBDIR}/vidorra ${CMAKE_BINARY_DIR}/install/vidorra SYMBOLIC)
install(FILES ${CMAKE_BINARY_DIR}/install/vidorra DESTINATION bin)

install(FILES ${PROJECT_SOURCE_DIR}/res/linux/${VIDORRA_APP_ID}.desktop
        DESTINATION share/applications)
install(FILES ${PROJECT_SOURCE_DIR}/res/linux/${VIDORRA_APP_ID}.metainfo.xml
        DESTINATION share/metainfo)
install(DIRECTORY ${CMAKE_BINARY_DIR}/icons/hicolor DESTINATION share/icons)

# The manual page (English, and its Japanese translation) and the Debian changelog, compressed as
# Debian wants them.
foreach(_doc vidorra.1 vidorra.ja.1 changelog)
  add_custom_command(
    OUTPUT ${CMAKE_BINARY_DIR}/install/${_doc}.gz
    COMMAND gzip -9nc ${PROJECT_SOURCE_DIR}/res/linux/${_doc} > ${CMAKE_BINARY_DIR}/install/${_doc}.gz
    DEPENDS ${PROJECT_SOURCE_DIR}/res/linux/${_doc})
endforeach()
add_custom_target(vidorra_docs ALL DEPENDS ${CMAKE_BINARY_DIR}/install/vidorra.1.gz
                                           ${CMAKE_BINARY_DIR}/install/vidorra.ja.1.gz
                                           ${CMAKE_BINARY_DIR}/install/changelog.gz)
install(FILES ${CMAKE_BINARY_DIR}/install/vidorra.1.gz DESTINATION share/man/man1)
install(FILES ${CMAKE_BINARY_DIR}/install/vidorra.ja.1.gz DESTINATION share/man/ja/man1
        RENAME vidorra.1.gz)
install(FILES ${CMAKE_BINARY_DIR}/install/changelog.gz DESTINATION share/doc/vidorra)
install(FILES ${PROJECT_SOURCE_DIR}/res/linux/copyright DESTINATION share/doc/vidorra)

# The Debian package: `make package`.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vidorra)
set(CPACK_PACKAGE_VENDOR "Vidorra Project")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Vidorra Project <vidorra@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "video capture: watch, record, snap and play back")
set(CPACK_PACKAGE_DESCRIPTION
    "Vidorra shows the live picture of a capture card or camera in a monitor\n\
window, records it with or without sound into AVI files, takes still\n\
pictures to the clipboard or into bitmap files, and plays AVI files back\n\
in the same window. A small control panel adjusts picture and sound; a\n\
configuration sheet sets input, video, sound and other options.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Not found by the shared-library dependencies: Qt's X11 platform plugin.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
    "fonts-ipafont-gothic | fonts-japanese-gothic, libasound2-plugins, qt6-translations-l10n")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "pavucontrol")
include(CPack)
