# Installs the program with its desktop entry, icons and AppStream metadata,
# and lets cpack build a Debian package of the installed tree.
include(GNUInstallDirs)

# One id names the desktop entry, the icon and the metainfo, so that desktops
# and software centres can tie the three together.
set(PAYROLL_APP_ID org.payroll.Statement)
set(PAYROLL_DATA_DIR ${PROJECT_SOURCE_DIR}/data)

install(TARGETS payroll RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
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

set(PAYROLL_MAINTAINER "Payroll maintainers <maintainers@payroll.example>"
    CACHE STRING "Maintainer field of the Debian package: Name <address>")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME payroll)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${PAYROLL_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Payroll accrual statement")
set(CPACK_PACKAGE_DESCRIPTION
    "A desktop program that keeps a payroll accrual statement: a table with a row per
employee (number, full name, pay grade, rate coefficient, accrued pay). Each row's
pay is worked out as grade x base amount x coefficient, and the rows that reach a
threshold are copied into a selection table. Statements are saved to and opened
from files of 48-byte records. The window is in Russian.")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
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
