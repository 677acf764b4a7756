# Installation of the programs and their parts (layout: cmake/KelvaneCommon.cmake), and the
# Debian package made of it by CPack (scripts/package.sh). Included after every target exists.
include_guard(GLOBAL)

install(TARGETS kelvane kvread kelvane-wine RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
set(parts NPClient KelvaneFilterMMX SimConnectBridge)
if(TARGET KelvaneFilterSSE2)
    list(APPEND parts KelvaneFilterSSE2)
endif()
install(TARGETS ${parts} LIBRARY DESTINATION ${KELVANE_INSTALL_PARTSDIR})
# kvread links NPClient.so, which is private to Kelvane: found through the program's folder.
set_target_properties(kvread PROPERTIES INSTALL_RPATH "$ORIGIN/${KELVANE_INSTALL_PARTS_FROM_BIN}")

# The Windows files built by the mingw-w64 projects (client/win/KelvaneWin.cmake lists them)
# and the demo with its ground truth (tools/mkdemo).
get_property(windowsParts GLOBAL PROPERTY KELVANE_WINDOWS_PARTS)
install(FILES ${windowsParts} DESTINATION ${KELVANE_INSTALL_PARTSDIR})
get_property(demoFiles GLOBAL PROPERTY KELVANE_DEMO_FILES)
install(FILES ${demoFiles} DESTINATION ${KELVANE_INSTALL_DATADIR})

# The Debian package: CPack's DEB generator, from the same installation with the prefix /usr.
# Its dependencies are what dpkg-shlibdeps finds in the binaries, plus the GStreamer plugins
# the pipelines load by name (filesrc, decodebin, avidemux, jpegdec, videoconvert, appsink,
# v4l2src). Wine is only suggested: the Windows DLLs are built into the package.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kelvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${KELVANE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "webcam head tracker for games and flight simulators")
set(CPACK_PACKAGE_DESCRIPTION "\
Kelvane follows the movements of your head with a webcam that watches one to
four infrared LEDs worn on the head, and turns them into the view of a game or
a flight simulator. It computes yaw, pitch, roll and X, Y, Z, conditions them
(centring, smoothing, sensitivity, response curves) and publishes them to games
through a shared-memory block and its client library (also for Windows games
under Wine and Proton), a virtual joystick, mouse and key outputs and
flight-simulator interfaces. Per-game profiles load when the game starts.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS usr/${KELVANE_INSTALL_PARTSDIR})
set(CPACK_DEBIAN_PACKAGE_DEPENDS "gstreamer1.0-plugins-base, gstreamer1.0-plugins-good")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "wine, wine64, g++-mingw-w64")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/resources/debian/postinst ${PROJECT_SOURCE_DIR}/resources/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_OUTPUT_FILE_PREFIX ${PROJECT_BINARY_DIR})
include(CPack)
