# Installs the program with its desktop entry, icons and AppStream metadata,
# and lets cpack build a Debian package of the installed tree.
include(GNUInstallDirs)

# One id names the desktop entry, the icon and the metainfo, so that desktops
# and software centres can tie the three together.
set(PAYROLL_APP_ID org.payroll.Statement)
set(PAYROLL_DATA_DIR ${PROJECT_SOURCE_DIR}/data)

install(TARGETS payroll RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS payroll-statement RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PAYROLL_TOOL_MAN} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PAYROLL_TOOL_MAN_RU} DESTINATION ${CMAKE_INSTALL_MANDIR}/ru/man1)
install(FILES ${PROJECT_SOURCE_DIR}/src/tool/payroll-statement.bash-completion
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME payroll-statement)
install(FILES ${PAYROLL_DATA_DIR}/${PAYROLL_APP_ID}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PAYROLL_DATA_DIR}/${PAYROLL_APP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${PAYROLL_DATA_DIR}/${PAYROLL_APP_ID}.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
# The PNGs keep the names the window's resources use; the theme wants the id.
foreach(size IN ITEMS 16 32 48 64 128 256)
    install(FILES ${PAYROLL_DATA_DIR}/payroll-${size}.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
            RENAME ${PAYROLL_APP_ID}.png)
endforeach()

set(PAYROLL_MAINTAINER "Payroll accrual statement developers <developers@payroll-statement.example>"
    CACHE STRING "Maintainer field of the Debian package and its changelog: Name <address>")
# The package's own revision, after the program's version: 1.0.0-1.
set(PAYROLL_DEBIAN_REVISION 1)

# What Debian keeps beside every package in /usr/share/doc/payroll: the
# licence in its machine-readable form, made from LICENSE; the changes as
# written in CHANGELOG.md and as a Debian changelog made from it. Compressed
# as Debian does it, with the manual pages (gzip -9n: no name, no time).
set(PAYROLL_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/payroll)
file(READ ${PROJECT_SOURCE_DIR}/LICENSE license)
string(REGEX REPLACE "^MIT License\n\n" "" license "${license}")
string(REGEX MATCH "Copyright \\(c\\) ([^\n]*)" _ "${license}")
set(copyright_holders "${CMAKE_MATCH_1}")
string(REGEX REPLACE "\n+$" "" license "${license}")
string(REGEX REPLACE "\n\n" "\n.\n" license "${license}")
string(REGEX REPLACE "\n" "\n " license "${license}")
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/copyright
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: payroll

Files: *
Copyright: ${copyright_holders}
License: Expat

License: Expat
 ${license}
")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE)

set(PAYROLL_PACKAGE_DOCS ${CMAKE_CURRENT_BINARY_DIR}/changelog.Debian.gz ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz
                         ${CMAKE_CURRENT_BINARY_DIR}/payroll.1.gz ${CMAKE_CURRENT_BINARY_DIR}/ru/payroll.1.gz)
add_custom_command(
    OUTPUT ${PAYROLL_PACKAGE_DOCS}
    COMMAND ${CMAKE_COMMAND} -DCHANGELOG=${PROJECT_SOURCE_DIR}/CHANGELOG.md
            -DOUTPUT=${CMAKE_CURRENT_BINARY_DIR}/changelog.Debian -DPACKAGE=payroll -DVERSION=${PROJECT_VERSION}
            -DREVISION=${PAYROLL_DEBIAN_REVISION} -DMAINTAINER=${PAYROLL_MAINTAINER}
            -P ${PROJECT_SOURCE_DIR}/cmake/DebianChangelog.cmake
    COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/CHANGELOG.md ${CMAKE_CURRENT_BINARY_DIR}/changelog
    COMMAND ${CMAKE_COMMAND} -E copy ${PAYROLL_DATA_DIR}/payroll.1 ${CMAKE_CURRENT_BINARY_DIR}/payroll.1
    COMMAND ${CMAKE_COMMAND} -E make_directory ru
    COMMAND ${CMAKE_COMMAND} -E copy ${PAYROLL_DATA_DIR}/ru/payroll.1 ${CMAKE_CURRENT_BINARY_DIR}/ru/payroll.1
    COMMAND gzip -9nf changelog.Debian changelog payroll.1 ru/payroll.1
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    DEPENDS ${PROJECT_SOURCE_DIR}/CHANGELOG.md ${PROJECT_SOURCE_DIR}/cmake/DebianChangelog.cmake
            ${PAYROLL_DATA_DIR}/payroll.1 ${PAYROLL_DATA_DIR}/ru/payroll.1
    COMMENT "Debian changelog and manual pages"
    VERBATIM)
add_custom_target(package_docs ALL DEPENDS ${PAYROLL_PACKAGE_DOCS})
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/copyright ${CMAKE_CURRENT_BINARY_DIR}/changelog.Debian.gz
              ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz
        DESTINATION ${PAYROLL_DOC_DIR})
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/payroll.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/ru/payroll.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/ru/man1)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME payroll)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${PAYROLL_MAINTAINER})
# The summary must not begin with the package's name.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "keep a payroll accrual statement and select by pay")
set(CPACK_PACKAGE_DESCRIPTION
    "A desktop program that keeps a payroll accrual statement: a table with a
row per employee (number, full name, pay grade, rate coefficient, accrued
pay). Each row's pay is worked out as grade x base amount x coefficient, and
the rows that reach a threshold are copied into a selection table.
Statements are saved to and opened from files of 48-byte records.
The window is in Russian.")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${PAYROLL_DEBIAN_REVISION})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${PAYROLL_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# dpkg-shlibdeps finds the Qt and C++ runtime libraries; the font and Qt's
# translations are loaded by name at run time, so no linker could see them: the
# window uses Liberation Sans as the metric stand-in for the designed Tahoma,
# and the file dialogs speak the user's language.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-liberation, qt6-translations-l10n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
