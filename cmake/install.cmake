# Installation (`cmake --install`, any prefix, DESTDIR honoured) and the
# Debian package (`cpack -G DEB`, `make package`).
#
# Installed: the executable; the desktop entry and the AppStream metainfo,
# both named after the application id; the icon in the hicolor theme at the
# sizes src/app renders from assets/quedra-icon.svg, and the SVG itself.

include(GNUInstallDirs)

set(QUEDRA_DATA_DIR ${PROJECT_SOURCE_DIR}/data)
set(QUEDRA_PROJECT_LICENSE "LicenseRef-proprietary")

install(TARGETS quedra-desktop RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# whisper.cpp (its whisper and parakeet libraries) and ggml are shared
# libraries in the program's private folder lib/quedra-desktop, beside
# ggml's CPU modules, of which the program loads
# the best one for the CPU at run time (src/whisper/cpu_backend.hpp looks
# for them at <bindir>/../lib/quedra-desktop).
set(QUEDRA_PRIVATE_LIBDIR lib/${QUEDRA_EXECUTABLE})
set_target_properties(quedra-desktop PROPERTIES INSTALL_RPATH "$ORIGIN/../${QUEDRA_PRIVATE_LIBDIR}")
# Libraries only: their headers are for building against them, not for users.
set_target_properties(whisper parakeet ggml ggml-base PROPERTIES PUBLIC_HEADER "")
install(TARGETS whisper parakeet ggml ggml-base ${QUEDRA_GGML_CPU_MODULES}
        LIBRARY DESTINATION ${QUEDRA_PRIVATE_LIBDIR} NAMELINK_SKIP)

# The newest release in the metainfo is the version being built.
file(STRINGS ${QUEDRA_DATA_DIR}/${QUEDRA_APP_ID}.metainfo.xml.in newest_release
     REGEX "<release version=" LIMIT_COUNT 1)
if(NOT newest_release MATCHES "version=\"${QUEDRA_VERSION}\"")
  message(FATAL_ERROR "data/${QUEDRA_APP_ID}.metainfo.xml.in: the newest release is not "
                      "${QUEDRA_VERSION}; add a <release> for it")
endif()
configure_file(${QUEDRA_DATA_DIR}/${QUEDRA_APP_ID}.metainfo.xml.in
               ${PROJECT_BINARY_DIR}/data/${QUEDRA_APP_ID}.metainfo.xml @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/data/${QUEDRA_APP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# The desktop entry starts the executable by its installed path, which is
# known only when installing: `cmake --install --prefix` may choose another
# prefix than the one configured, and CPack installs under its own.
set(QUEDRA_DESKTOP_TEMPLATE ${QUEDRA_DATA_DIR}/${QUEDRA_APP_ID}.desktop.in)
install(CODE "
  set(QUEDRA_PRODUCT_NAME [[${QUEDRA_PRODUCT_NAME}]])
  set(QUEDRA_APP_ID [[${QUEDRA_APP_ID}]])
  set(bindir [[${CMAKE_INSTALL_BINDIR}]])
  if(NOT IS_ABSOLUTE \"\${bindir}\")
    set(bindir \"\${CMAKE_INSTALL_PREFIX}/\${bindir}\")
  endif()
  set(QUEDRA_INSTALLED_EXECUTABLE \"\${bindir}/${QUEDRA_EXECUTABLE}\")
  configure_file([[${QUEDRA_DESKTOP_TEMPLATE}]]
                 [[${PROJECT_BINARY_DIR}/data/${QUEDRA_APP_ID}.desktop]] @ONLY)
  file(INSTALL [[${PROJECT_BINARY_DIR}/data/${QUEDRA_APP_ID}.desktop]]
       DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/applications\")
")

# whisper.cpp and ggml ship with the executable; their licence asks for its notice.
install(FILES ${QUEDRA_WHISPER_DIR}/LICENSE
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${QUEDRA_EXECUTABLE}
        RENAME whisper.cpp-LICENSE)

set(icon_dir ${PROJECT_BINARY_DIR}/icons)
foreach(size 32 64 128 256)
  install(FILES ${icon_dir}/quedra-icon-${size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
          RENAME ${QUEDRA_APP_ID}.png)
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/assets/quedra-icon.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
        RENAME ${QUEDRA_APP_ID}.svg)

# ---- the Debian package ---------------------------------------------------
# Depends: the shared libraries the executable links (dpkg-shlibdeps), the
# tray library it loads at run time and the outside programs it cannot work
# without. Recommends: the keystroke injectors and the Wayland clipboard,
# which only some deliveries and sessions need.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${QUEDRA_EXECUTABLE})
set(CPACK_PACKAGE_VERSION ${QUEDRA_VERSION})
set(CPACK_PACKAGE_VENDOR ${QUEDRA_PRODUCT_NAME})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Push-to-talk dictation that stays on your computer")
set(CPACK_PACKAGE_DESCRIPTION
    "Hold a key, speak and let go: ${QUEDRA_PRODUCT_NAME} records the microphone while the key is held,\n"
    "turns the recording into text on this machine with a Whisper speech model, and types\n"
    "or pastes the text at the cursor. Runs under X11 and Wayland.")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${QUEDRA_PRODUCT_NAME} developers <quedra@users.noreply.github.com>")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# dpkg-shlibdeps finds the private libraries in the build tree.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${QUEDRA_GGML_DIR})
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "libayatana-appindicator3-1 | libappindicator3-1, alsa-utils, libnotify-bin")
# The paste chord: XTEST (libxtst6, a dependency) under X11; under Wayland
# wtype on sway and Hyprland, ydotool elsewhere.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "wtype | ydotool, wl-clipboard")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${QUEDRA_DATA_DIR}/deb/postinst ${QUEDRA_DATA_DIR}/deb/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)

# ---- tests ------------------------------------------------------------------
if(QUEDRA_BUILD_TESTS)
  enable_testing()
  add_test(NAME installed_files
    COMMAND ${PROJECT_SOURCE_DIR}/tests/install/installed_files_test.sh ${PROJECT_BINARY_DIR})
  # Installs the package on this machine and starts the app beside no other
  # test on the shared test desktop and session bus. It tests the package,
  # not the build's flags: make test runs it once, from the plain build.
  if(NOT QUEDRA_SANITIZE)
    add_test(NAME deb_package
      COMMAND ${PROJECT_SOURCE_DIR}/tests/install/deb_package_test.sh ${PROJECT_BINARY_DIR})
    set_tests_properties(deb_package PROPERTIES SKIP_RETURN_CODE 77 RUN_SERIAL TRUE TIMEOUT 600)
  endif()
endif()
