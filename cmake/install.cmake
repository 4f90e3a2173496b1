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
  if(DEFINED QUEDRA_PACKAGE_PREFIX)
    set(bindir \"\${QUEDRA_PACKAGE_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
  endif()
  set(QUEDRA_INSTALLED_EXECUTABLE \"\${bindir}/${QUEDRA_EXECUTABLE}\")
  configure_file([[${QUEDRA_DESKTOP_TEMPLATE}]]
                 [[${PROJECT_BINARY_DIR}/data/${QUEDRA_APP_ID}.desktop]] @ONLY)
  file(INSTALL [[${PROJECT_BINARY_DIR}/data/${QUEDRA_APP_ID}.desktop]]
       DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/applications\")
")

set(icon_dir ${PROJECT_BINARY_DIR}/icons)
foreach(size 32 64 128 256)
  install(FILES ${icon_dir}/quedra-icon-${size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
          RENAME ${QUEDRA_APP_ID}.png)
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/assets/quedra-icon.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
        RENAME ${QUEDRA_APP_ID}.svg)
