# The built-in application configuration. Everything here is fixed at build
# time and reaches the code through the generated header quedra_config.hpp.

set(QUEDRA_PRODUCT_NAME "Quedra")
set(QUEDRA_VERSION "0.0.14")
set(QUEDRA_APP_ID "io.github.quedra.Desktop")
set(QUEDRA_EXECUTABLE "quedra-desktop")

# Window "main".
set(QUEDRA_WINDOW_LABEL "main")
set(QUEDRA_WINDOW_TITLE "Quedra")
set(QUEDRA_WINDOW_WIDTH 1020)
set(QUEDRA_WINDOW_HEIGHT 680)
set(QUEDRA_WINDOW_MIN_WIDTH 480)
set(QUEDRA_WINDOW_MIN_HEIGHT 480)

# The page: embedded in the executable and served as quedra://localhost/,
# or, in a development build, the Vite dev server.
set(QUEDRA_PAGE_ENTRY "index.html")
set(QUEDRA_DEV_SERVER_URL "http://localhost:1420")

# Updater. The key pair belongs to whoever publishes the updates; this is the
# Base64 of the minisign public key file's two lines (key id CE4AA88FE1311D73;
# README.md, "Updates", says who keeps the secret key and how to sign).
set(QUEDRA_UPDATER_ENDPOINT "https://updates.quedra.app" CACHE STRING
    "Base address of the update server")
set(QUEDRA_UPDATER_PUBKEY
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgQ0U0QUE4OEZFMTMxMUQ3MwpSV1J6SFRIaGo2aEt6bHlTNkhieW96RFJHdkxCcmlYYk1PeFBWQWFZbVRTQ2JkYjVBYjhJV3piVwo="
    CACHE STRING "Base64 of the minisign public key file")

if(QUEDRA_DEV_SERVER)
  set(QUEDRA_USE_DEV_SERVER true)
else()
  set(QUEDRA_USE_DEV_SERVER false)
endif()

configure_file(${CMAKE_CURRENT_LIST_DIR}/quedra_config.hpp.in
               ${PROJECT_BINARY_DIR}/generated/quedra_config.hpp @ONLY)
