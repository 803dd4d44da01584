# What `cmake --install` puts where (GNUInstallDirs, any prefix), and the
# Debian package that CPack makes of exactly that (scripts/package). The
# texts of the desktop entry, the metainfo and the package come from
# cmake/Identity.cmake, like the program's own constants.

set(PELMO_MAINTAINER_EMAIL "desktop@${PELMO_WEB_DOMAIN}" CACHE STRING
    "The Debian package's maintainer address")
set(PELMO_HOMEPAGE "https://${PELMO_SECOND_HOST}/" CACHE STRING
    "The home page named by the metainfo and the Debian package")
set(PELMO_SCREENSHOT_URL "https://${PELMO_SECOND_HOST}/desktop/crypto-wallet/demo.png" CACHE STRING
    "Where docs/demo.png is published, for the metainfo's screenshot")

set(PELMO_MAINTAINER "${PELMO_AUTHORS} <${PELMO_MAINTAINER_EMAIL}>")
# One paragraph on the program for the metainfo and the package's long
# description.
# description. Its lines stay short for the package's control field.
set(PELMO_ABOUT "The Linux desktop shell of the Pelmo platform's crypto-wallet panel:
the platform's panel in a window of its own, signed in with the session that
the platform's other desktop shells on the machine share, with native speech
and self-update.")
set(PELMO_SCREENSHOT_CAPTION "A demo wallet panel, signed in through a shared session")

# GDK names an X11 window's class after the program file, its first letter in
# upper case ("pelmo-crypto-wallet" gives "Pelmo-crypto-wallet"), and the
# shell sets no class of its own: docks group the main window with the
# launcher by this name.
string(SUBSTRING "${PELMO_PROGRAM_NAME}" 0 1 pelmo_initial)
string(SUBSTRING "${PELMO_PROGRAM_NAME}" 1 -1 pelmo_rest)
string(TOUPPER "${pelmo_initial}" pelmo_initial)
set(PELMO_WM_CLASS "${pelmo_initial}${pelmo_rest}")

# The Debian changelog wants the release day in RFC 2822 form, weekday
# included (Zeller's congruence).
string(REGEX MATCH "^([0-9][0-9][0-9][0-9])-([0-9][0-9])-([0-9][0-9])$" pelmo_date_ok "${PELMO_RELEASE_DATE}")
if(NOT pelmo_date_ok)
  message(FATAL_ERROR "PELMO_RELEASE_DATE must be YYYY-MM-DD, not '${PELMO_RELEASE_DATE}'")
endif()
set(PELMO_RELEASE_YEAR "${CMAKE_MATCH_1}")
set(pelmo_day_text "${CMAKE_MATCH_3}")
math(EXPR pelmo_month "${CMAKE_MATCH_2}")
math(EXPR pelmo_day "${CMAKE_MATCH_3}")
set(pelmo_zyear ${PELMO_RELEASE_YEAR})
set(pelmo_zmonth ${pelmo_month})
if(pelmo_month LESS 3)
  math(EXPR pelmo_zyear "${pelmo_zyear} - 1")
  math(EXPR pelmo_zmonth "${pelmo_zmonth} + 12")
endif()
math(EXPR pelmo_weekday "(${pelmo_day} + (13 * (${pelmo_zmonth} + 1)) / 5 + ${pelmo_zyear} + \
${pelmo_zyear} / 4 - ${pelmo_zyear} / 100 + ${pelmo_zyear} / 400) % 7")
set(pelmo_weekdays Sat Sun Mon Tue Wed Thu Fri)
list(GET pelmo_weekdays ${pelmo_weekday} pelmo_weekday_name)
math(EXPR pelmo_month_index "${pelmo_month} - 1")
set(pelmo_months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
list(GET pelmo_months ${pelmo_month_index} pelmo_month_name)
set(PELMO_RELEASE_DATE_RFC2822
    "${pelmo_weekday_name}, ${pelmo_day_text} ${pelmo_month_name} ${PELMO_RELEASE_YEAR} 00:00:00 +0000")

set(PELMO_DIST_DIR "${CMAKE_BINARY_DIR}/dist")
set(PELMO_DESKTOP_FILE "${PELMO_DIST_DIR}/${PELMO_IDENTIFIER}.desktop")
set(PELMO_METAINFO_FILE "${PELMO_DIST_DIR}/${PELMO_IDENTIFIER}.metainfo.xml")
configure_file(${PROJECT_SOURCE_DIR}/dist/app.desktop.in ${PELMO_DESKTOP_FILE} @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/dist/app.metainfo.xml.in ${PELMO_METAINFO_FILE} @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/dist/copyright.in ${PELMO_DIST_DIR}/copyright @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/dist/changelog.in ${PELMO_DIST_DIR}/changelog @ONLY)

# Debian keeps the changelog compressed at the highest level, without a time
# stamp or a name in the gzip header.
find_program(PELMO_GZIP gzip REQUIRED)
add_custom_command(
  OUTPUT ${PELMO_DIST_DIR}/changelog.gz
  COMMAND ${PELMO_GZIP} -9nf --keep ${PELMO_DIST_DIR}/changelog
  DEPENDS ${PELMO_DIST_DIR}/changelog
  COMMENT "Compressing the changelog"
  VERBATIM)
add_custom_target(pelmo_dist_files ALL DEPENDS ${PELMO_DIST_DIR}/changelog.gz)

# The program and its private libraries have their rules beside their
# targets (src/main/CMakeLists.txt).

# The PNG icons of the bundle list, each in the hicolor folder of its size
# (read from the file's header), under the application identifier. icon.ico
# is for other systems.
function(pelmo_png_size file out)
  file(READ "${file}" header OFFSET 16 LIMIT 8 HEX)
  string(SUBSTRING "${header}" 0 8 width_hex)
  string(SUBSTRING "${header}" 8 8 height_hex)
  math(EXPR width "0x${width_hex}")
  math(EXPR height "0x${height_hex}")
  set(${out} "${width}x${height}" PARENT_SCOPE)
endfunction()
set(pelmo_icon_theme_dir "${CMAKE_INSTALL_DATADIR}/icons/hicolor")
foreach(icon 32x32.png 128x128.png 128x128@2x.png icon.png)
  set(icon_file "${PROJECT_SOURCE_DIR}/icons/${icon}")
  if(icon MATCHES "^([0-9]+x[0-9]+)@2x\\.png$")
    set(size_dir "${CMAKE_MATCH_1}@2")
  elseif(icon MATCHES "^([0-9]+x[0-9]+)\\.png$")
    set(size_dir "${CMAKE_MATCH_1}")
  else()
    pelmo_png_size("${icon_file}" size_dir)
  endif()
  install(FILES "${icon_file}" DESTINATION "${pelmo_icon_theme_dir}/${size_dir}/apps"
          RENAME "${PELMO_IDENTIFIER}.png")
endforeach()

install(FILES ${PELMO_DESKTOP_FILE} DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PELMO_METAINFO_FILE} DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${PELMO_DIST_DIR}/copyright ${PELMO_DIST_DIR}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${PELMO_PACKAGE_NAME})

# The Debian package: whatever the rules above (and those of the program's
# libraries) install, under /usr.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME "${PELMO_PACKAGE_NAME}")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "${PELMO_AUTHORS}")
set(CPACK_PACKAGE_CONTACT "${PELMO_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PELMO_DESCRIPTION}")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)
set(CPACK_OUTPUT_FILE_PREFIX "packages")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${PELMO_MAINTAINER}")
# CPack puts the summary above it as the synopsis.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "${PELMO_ABOUT}")
set(CPACK_DEBIAN_PACKAGE_SECTION "misc")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${PELMO_HOMEPAGE}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# What the shell starts or talks to at run time: spd-say for speech, xdg-open
# for a .deb installer, and a Secret Service for the shared sign-in (Debian's
# own choice of providers). WebKit's package already depends on bubblewrap and
# xdg-dbus-proxy for its sandbox.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
    "speech-dispatcher, xdg-utils, gnome-keyring | libkf5wallet-bin (>= 5.97) | keepassxc")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
