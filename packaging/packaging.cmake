# Installation and Debian packages: the desktop app with quillkey-cli (component "app", package
# quillkey) and the sync service (component "cloud", package quillkey-cloud, no Qt).
# Included once from the top-level CMakeLists.txt after every target exists.
include(GNUInstallDirs)

set(QUILLKEY_APP_ID "app.quillkey.Quillkey")
# The window's WM_CLASS (and Wayland app id): Qt takes both from the executable and the application
# name, "quillkey" for each; docks match a window to the desktop entry through it.
set(QUILLKEY_WM_CLASS "quillkey")
set(QUILLKEY_HOMEPAGE_URL "https://quillkey.app" CACHE STRING "Home page named in the AppStream metadata")
# The repository's docs/ folder as published on the web; AppStream screenshots need absolute addresses.
set(QUILLKEY_DOCS_URL "${QUILLKEY_HOMEPAGE_URL}/docs" CACHE STRING "Web address of the repository's docs/ folder")
# Date of the release PROJECT_VERSION names (AppStream <release>); moves with the version.
set(QUILLKEY_RELEASE_DATE "2026-12-16")

set(packaging_dir ${PROJECT_SOURCE_DIR}/packaging)
set(packaging_out ${PROJECT_BINARY_DIR}/packaging)

# --- Version and build identifier for the --version output of the three programs ------------------
# The header is rewritten at every build (only when its text changes), so the commit hash follows
# the checkout without a new configure.
add_custom_target(quillkey_build_info
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DOUTPUT=${packaging_out}/include/build_info.h
          -DVERSION=${PROJECT_VERSION} -DBUILD_NUMBER=${QUILLKEY_BUILD_NUMBER}
          -P ${packaging_dir}/build_info.cmake
  BYPRODUCTS ${packaging_out}/include/build_info.h
  COMMENT "" VERBATIM)

function(quillkey_use_build_info target source)
  if(NOT TARGET ${target})
    return()
  endif()
  add_dependencies(${target} quillkey_build_info)
  # Only the entry file sees the header: the other sources of the target keep their flags.
  set_property(SOURCE ${source} TARGET_DIRECTORY ${target} APPEND PROPERTY INCLUDE_DIRECTORIES
               ${packaging_out}/include)
endfunction()
quillkey_use_build_info(quillkey ${PROJECT_SOURCE_DIR}/src/app/main.cpp)
quillkey_use_build_info(quillkey-cli ${PROJECT_SOURCE_DIR}/src/cli/main.cpp)
quillkey_use_build_info(quillkey-cloud ${PROJECT_SOURCE_DIR}/server/src/main.cpp)

# What follows installs for a Linux desktop and makes Debian packages.
if(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
  return()
endif()

# --- The app and the CLI --------------------------------------------------------------------------
if(TARGET quillkey)
  install(TARGETS quillkey quillkey-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT app)

  configure_file(${packaging_dir}/quillkey.desktop.in ${packaging_out}/${QUILLKEY_APP_ID}.desktop @ONLY)
  install(FILES ${packaging_out}/${QUILLKEY_APP_ID}.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT app)

  # AppStream: every 1280x800 screenshot of docs/screenshots/ that shows a whole screen worth
  # showing, the first one as the default.
  set(screenshots
    "home-accounts-1280x800.png|验证码列表"
    "add-sheet-1280x800.png|添加账户"
    "import-result-1280x800.png|从文件导入"
    "export/chooser-1280x800.png|导出账户"
    "export/qr-google-first-1280x800.png|导出为二维码"
    "settings/settings-signed-in-1280x800.png|设置与云同步")
  set(QUILLKEY_METAINFO_SCREENSHOTS "")
  set(screenshot_type " type=\"default\"")
  foreach(entry IN LISTS screenshots)
    string(REPLACE "|" ";" entry "${entry}")
    list(GET entry 0 file)
    list(GET entry 1 caption)
    if(NOT EXISTS ${PROJECT_SOURCE_DIR}/docs/screenshots/${file})
      message(FATAL_ERROR "AppStream screenshot docs/screenshots/${file} is missing")
    endif()
    string(APPEND QUILLKEY_METAINFO_SCREENSHOTS
      "    <screenshot${screenshot_type}>\n"
      "      <caption>${caption}</caption>\n"
      "      <image type=\"source\" width=\"1280\" height=\"800\">${QUILLKEY_DOCS_URL}/screenshots/${file}</image>\n"
      "    </screenshot>\n")
    set(screenshot_type "")
  endforeach()
  string(STRIP "${QUILLKEY_METAINFO_SCREENSHOTS}" QUILLKEY_METAINFO_SCREENSHOTS)
  set(QUILLKEY_METAINFO_SCREENSHOTS "    ${QUILLKEY_METAINFO_SCREENSHOTS}")
  configure_file(${packaging_dir}/quillkey.metainfo.xml.in ${packaging_out}/${QUILLKEY_APP_ID}.metainfo.xml @ONLY)
  install(FILES ${packaging_out}/${QUILLKEY_APP_ID}.metainfo.xml
          DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT app)

  # The icon theme's sizes, drawn from the one vector source at build time.
  find_program(RSVG_CONVERT rsvg-convert)
  if(NOT RSVG_CONVERT)
    message(FATAL_ERROR "rsvg-convert (librsvg2-bin) draws the app icon's sizes; run scripts/setup")
  endif()
  set(icon_source ${PROJECT_SOURCE_DIR}/assets/app_icon.svg)
  set(icon_files "")
  foreach(size 16 22 24 32 48 64 128 256 512)
    set(icon ${packaging_out}/icons/${size}x${size}/${QUILLKEY_APP_ID}.png)
    add_custom_command(OUTPUT ${icon}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${packaging_out}/icons/${size}x${size}
      COMMAND ${RSVG_CONVERT} --width=${size} --height=${size} --keep-aspect-ratio --output=${icon} ${icon_source}
      DEPENDS ${icon_source} VERBATIM)
    list(APPEND icon_files ${icon})
    install(FILES ${icon} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps COMPONENT app)
  endforeach()
  add_custom_target(quillkey_icons ALL DEPENDS ${icon_files})
  install(FILES ${icon_source} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
          RENAME ${QUILLKEY_APP_ID}.svg COMPONENT app)
endif()

# --- The service ----------------------------------------------------------------------------------
if(TARGET quillkey-cloud)
  install(TARGETS quillkey-cloud RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT cloud)
  # The unit as written for a hand-installed binary, pointed at the installed one. Written at
  # install time: the prefix of a package (/usr) is only known then.
  install(CODE "
    file(READ \"${PROJECT_SOURCE_DIR}/server/deploy/quillkey-cloud.service\" unit)
    string(REPLACE \"/usr/local/bin/quillkey-cloud\" \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/quillkey-cloud\" unit \"\${unit}\")
    set(unit_dir \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/lib/systemd/system\")
    message(STATUS \"Installing: \${unit_dir}/quillkey-cloud.service\")
    file(MAKE_DIRECTORY \"\${unit_dir}\")
    file(WRITE \"\${unit_dir}/quillkey-cloud.service\" \"\${unit}\")"
    COMPONENT cloud)
  # An example only: the real /etc/quillkey-cloud/env holds secrets and is the administrator's.
  install(FILES ${PROJECT_SOURCE_DIR}/server/deploy/quillkey-cloud.env.example
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/quillkey-cloud/examples COMPONENT cloud)
endif()

# --- Licences of what the packages carry ----------------------------------------------------------
# Debian's copyright files: the icon set compiled into the app (its own licence text, verbatim) and
# the header-only JSON library compiled into every program.
function(quillkey_deb_licence_text file out)
  file(READ ${file} text)
  string(STRIP "${text}" text)
  string(REGEX REPLACE "\n[ \t]*\n" "\n.\n" text "${text}")
  string(REPLACE "\n" "\n " text "${text}")
  set(${out} " ${text}" PARENT_SCOPE)
endfunction()
quillkey_deb_licence_text(${PROJECT_SOURCE_DIR}/assets/icons/LICENSE QUILLKEY_ICONS_LICENCE)
quillkey_deb_licence_text(${packaging_dir}/expat.txt QUILLKEY_EXPAT_LICENCE)
foreach(component app cloud)
  set(package quillkey)
  if(component STREQUAL "cloud")
    set(package quillkey-cloud)
  endif()
  configure_file(${packaging_dir}/copyright-${component}.in ${packaging_out}/${package}/copyright @ONLY)
  install(FILES ${packaging_out}/${package}/copyright DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package}
          COMPONENT ${component})
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/assets/icons/LICENSE DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/quillkey
        RENAME LICENSE.icons COMPONENT app)

# --- Debian packages (cpack -G DEB) ---------------------------------------------------------------
set(CPACK_PACKAGE_NAME quillkey)
set(CPACK_PACKAGE_VENDOR "岚钥")
set(CPACK_PACKAGE_CONTACT "岚钥 <support@quillkey.app>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_HOMEPAGE_URL ${QUILLKEY_HOMEPAGE_URL})
set(CPACK_PACKAGE_INSTALL_DIRECTORY quillkey)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
# The service's own install line in server/ has no component; these two are the packages.
set(CPACK_COMPONENTS_ALL app cloud)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${QUILLKEY_BUILD_NUMBER})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Dependencies from the shared libraries the programs link (dpkg-shlibdeps).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)

set(CPACK_DEBIAN_APP_PACKAGE_NAME quillkey)
set(CPACK_DEBIAN_APP_PACKAGE_SECTION utils)
# (CPack indents the lines after the first itself.)
set(CPACK_COMPONENT_APP_DESCRIPTION "岚钥 — desktop TOTP authenticator with a Chinese interface
Keeps two-factor accounts in the desktop's Secret Service keyring, shows each current code
with a countdown, imports from QR images and backup files, exports QR codes and files, and
optionally syncs through a quillkey-cloud service. Includes quillkey-cli.")
# What no linked library names: the Qt Quick modules the window imports at run time (with the
# ones they import themselves), and the image plugins that read QR images in WebP.
set(CPACK_DEBIAN_APP_PACKAGE_DEPENDS
  "qml6-module-qtquick, qml6-module-qtqml, qml6-module-qtqml-models, qml6-module-qtqml-workerscript, \
qml6-module-qtquick-window, qml6-module-qtquick-controls, qml6-module-qtquick-templates, \
qml6-module-qtquick-layouts, qml6-module-qtquick-dialogs, qml6-module-qtquick-shapes, \
qml6-module-qt-labs-folderlistmodel, qt6-image-formats-plugins")
# A CJK font for the Chinese interface, a Secret Service for the vault, the Wayland platform.
set(CPACK_DEBIAN_APP_PACKAGE_RECOMMENDS "fonts-noto-cjk, gnome-keyring, qt6-wayland")

set(CPACK_DEBIAN_CLOUD_PACKAGE_NAME quillkey-cloud)
set(CPACK_DEBIAN_CLOUD_PACKAGE_SECTION net)
set(CPACK_COMPONENT_CLOUD_DESCRIPTION "quillkey-cloud — sync service of the 岚钥 authenticator
HTTPS and JSON service for 岚钥's cloud accounts and vault synchronisation, on SQLite or
PostgreSQL, with mail through SMTP. Ships a systemd unit and an example settings file.")

include(CPack)

if(QUILLKEY_BUILD_TESTS AND TARGET quillkey AND TARGET quillkey-cloud)
  add_subdirectory(${PROJECT_SOURCE_DIR}/tests/packaging ${PROJECT_BINARY_DIR}/tests/packaging)
endif()
