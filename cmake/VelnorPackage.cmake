# The Debian package (cpack -G DEB from a build configured with VELNOR_LINUX_PACKAGE=ON), included
# at the end of app/CMakeLists.txt. The programs keep their relative layout under /usr/lib/velnor
# (bin/Velnor, velnord, Permission; Resources/Translations), so every rule that finds a file beside
# the executable holds; /usr/bin/velnor and /usr/bin/velnord are links to them. config.ini and the
# log live in VELNOR_DATA_FOLDER (/var/lib/velnor). velnord runs as the systemd system service
# velnord.service (enabled and started by postinst; never set-user-ID); the application finds
# its unit and connects to it. Around them: the desktop entry, the autostart entry for every user
# (/etc/xdg/autostart), the hicolor icons, the AppStream metadata, the polkit action of
# Permission (strict mode's admin token), the translations, prerm (stops velnord, which gives the
# system DNS back, and ends running applications on removal) and postrm. Dependencies come from
# dpkg-shlibdeps, plus the QML modules the application imports at run time.

set(VELNOR_PACKAGE_PROGRAMS "${CMAKE_INSTALL_PREFIX}/bin")
set(VELNOR_APP_ID "")
string(REPLACE "." ";" _domain_parts "${VELNOR_ORGANIZATION_DOMAIN}")
list(REVERSE _domain_parts)
list(JOIN _domain_parts "." VELNOR_APP_ID)
string(APPEND VELNOR_APP_ID ".Velnor")

set(_pkg "${CMAKE_CURRENT_BINARY_DIR}/package")
file(MAKE_DIRECTORY "${_pkg}")
configure_file(dist/linux/velnor.desktop.in "${_pkg}/velnor.desktop" @ONLY)
configure_file(dist/linux/velnor.metainfo.xml.in "${_pkg}/${VELNOR_APP_ID}.metainfo.xml" @ONLY)
configure_file(dist/linux/velnor.policy.in "${_pkg}/${VELNOR_APP_ID}.policy" @ONLY)
configure_file(dist/linux/velnord.service.in "${_pkg}/velnord.service" @ONLY)
configure_file(dist/linux/velnor-autostart.desktop.in "${_pkg}/autostart/velnor.desktop" @ONLY)
file(WRITE "${_pkg}/conffiles" "/etc/xdg/autostart/velnor.desktop\n")
configure_file(dist/linux/postinst.in "${_pkg}/postinst" @ONLY FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
  GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
configure_file(dist/linux/prerm.in "${_pkg}/prerm" @ONLY FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
  GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
configure_file(dist/linux/postrm.in "${_pkg}/postrm" @ONLY FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
  GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
# Relative, as Debian wants links inside /usr: /usr/bin/<link> → /usr/lib/velnor/bin/<program>.
file(RELATIVE_PATH _programs_from_bin "/usr/bin" "${VELNOR_PACKAGE_PROGRAMS}")
file(CREATE_LINK "${_programs_from_bin}/Velnor" "${_pkg}/velnor" SYMBOLIC)
file(CREATE_LINK "${_programs_from_bin}/velnord" "${_pkg}/velnord" SYMBOLIC)
# Debian's changelog of a native package: gzip -9n, so the package builds the same twice.
file(WRITE "${_pkg}/changelog" "velnor (${VELNOR_APP_VERSION}) stable; urgency=medium\n\n"
  "  * Release ${VELNOR_APP_VERSION}.\n\n -- Quorbel <support@${VELNOR_ORGANIZATION_DOMAIN}>  Tue, 15 Dec 2026 12:00:00 +0000\n")
execute_process(COMMAND gzip -9nf "${_pkg}/changelog")

# The hicolor icons, rendered from the one drawing at build time.
set(_icon_pngs)
foreach(size 16 22 24 32 48 64 128 256 512)
  set(_png "${_pkg}/icons/${size}/velnor.png")
  add_custom_command(OUTPUT "${_png}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${_pkg}/icons/${size}"
    COMMAND velnor_svgtopng "${CMAKE_CURRENT_SOURCE_DIR}/share/images/src/Velnor.svg" "${_png}" ${size}
    DEPENDS velnor_svgtopng "${CMAKE_CURRENT_SOURCE_DIR}/share/images/src/Velnor.svg" VERBATIM)
  list(APPEND _icon_pngs "${_png}")
  install(FILES "${_png}" DESTINATION /usr/share/icons/hicolor/${size}x${size}/apps)
endforeach()
add_custom_target(velnor_package_icons ALL DEPENDS ${_icon_pngs})
install(FILES share/images/src/Velnor.svg DESTINATION /usr/share/icons/hicolor/scalable/apps RENAME velnor.svg)

install(FILES "${_pkg}/velnor" "${_pkg}/velnord" DESTINATION /usr/bin)
install(FILES "${_pkg}/velnor.desktop" DESTINATION /usr/share/applications)
install(FILES "${_pkg}/velnord.service" DESTINATION /lib/systemd/system)
install(FILES "${_pkg}/autostart/velnor.desktop" DESTINATION /etc/xdg/autostart)
install(FILES "${_pkg}/${VELNOR_APP_ID}.metainfo.xml" DESTINATION /usr/share/metainfo)
install(FILES "${_pkg}/${VELNOR_APP_ID}.policy" DESTINATION /usr/share/polkit-1/actions)
install(FILES dist/linux/copyright "${_pkg}/changelog.gz" 3rdparty/fonts/OFL.txt DESTINATION /usr/share/doc/velnor)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME velnor)
set(CPACK_PACKAGE_VERSION "${VELNOR_APP_VERSION}")
set(CPACK_PACKAGE_VENDOR "Quorbel")
set(CPACK_PACKAGE_CONTACT "Quorbel <support@${VELNOR_ORGANIZATION_DOMAIN}>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "DNS filtering for this computer, through DNSCrypt")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Velnor answers every DNS query of the computer through its service velnord,
which switches the system DNS (systemd-resolved or /etc/resolv.conf) to itself
while protection is on. A tray application controls it.")
set(CPACK_PACKAGING_INSTALL_PREFIX "${CMAKE_INSTALL_PREFIX}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://${VELNOR_ORGANIZATION_DOMAIN}/")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qml-module-qtquick2, qml-module-qtquick-controls2, qml-module-qtquick-layouts, \
qml-module-qtquick-window2, qml-module-qt-labs-platform, qml-module-qt-labs-qmlmodels, qml-module-qtgraphicaleffects, \
qml-module-qtcharts, qml-module-qtwebsockets, init-system-helpers (>= 1.52)")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "pkexec | policykit-1")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA "${_pkg}/postinst;${_pkg}/prerm;${_pkg}/postrm;${_pkg}/conffiles")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
