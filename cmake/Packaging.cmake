# Installation as a Linux desktop application, and its Debian package (cpack -G DEB, or the target `package`).
# dpkg owns every file the package puts on the machine:
#   /usr/bin/halvane-vpn                         the application (the only client the helper serves)
#   /usr/libexec/halvane/                        the privileged helper (installed by src/helper)
#   /usr/lib/systemd/system/                     the helper's socket and service units
#   /usr/lib/halvane-vpn/                        what "Install Helper" runs through pkexec (install-helper.sh),
#                                                and the helper as the application compares the running one with
#   /usr/share/applications, metainfo, icons     desktop entry, AppStream metadata and icon
#   /usr/share/polkit-1/actions                  the authorization pkexec asks for to run install-helper.sh
#   /usr/share/man, /usr/share/doc               manual page, copyright and changelog
# The maintainer scripts (dist/debian/) make the group, tell the service manager, restart a running helper on
# upgrade and take the helper down on removal; enabling its socket stays the user's choice ("Install Helper").
include(GNUInstallDirs)

set(HV_HELPER_BUNDLE_DIR lib/halvane-vpn)
set(HV_HELPER_NAME com.halvanelabs.halvanemac.HVHelper)

install(PROGRAMS dist/install-helper.sh DESTINATION ${HV_HELPER_BUNDLE_DIR})
# The application reads the bundled helper's version from here (HelperTool::bundledHelperPath): the installed
# helper itself.
install(CODE "
  file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${HV_HELPER_BUNDLE_DIR}\")
  file(CREATE_LINK ../../libexec/halvane/${HV_HELPER_NAME}
       \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${HV_HELPER_BUNDLE_DIR}/${HV_HELPER_NAME}\" SYMBOLIC)")
install(FILES dist/systemd/${HV_HELPER_NAME}.service dist/systemd/${HV_HELPER_NAME}.socket
        DESTINATION lib/systemd/system)
install(FILES dist/com.halvanelabs.halvanemac.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
configure_file(dist/com.halvanelabs.halvanemac.metainfo.xml
               ${CMAKE_CURRENT_BINARY_DIR}/dist/com.halvanelabs.halvanemac.metainfo.xml @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/dist/com.halvanelabs.halvanemac.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES dist/icons/com.halvanelabs.halvanemac.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES dist/polkit/com.halvanelabs.halvanemac.install-helper.policy
        DESTINATION ${CMAKE_INSTALL_DATADIR}/polkit-1/actions)

# The Debian revision counts changes of the packaging itself (2: the package owns the helper and its units).
set(HV_PACKAGE_RELEASE 2)
set(HV_PACKAGE_VERSION ${PROJECT_VERSION}-${HV_PACKAGE_RELEASE})

# The manual page and the changelog, compressed as Debian wants them (gzip -9n: the most, no name or time).
configure_file(dist/debian/changelog.in ${CMAKE_CURRENT_BINARY_DIR}/dist/changelog.Debian @ONLY)
function(hv_gzip source target)
  execute_process(COMMAND gzip -9nc ${source} OUTPUT_FILE ${target} RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "gzip ${source}: ${failed}")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
endfunction()
hv_gzip(${CMAKE_CURRENT_BINARY_DIR}/dist/changelog.Debian ${CMAKE_CURRENT_BINARY_DIR}/dist/changelog.Debian.gz)
hv_gzip(${CMAKE_CURRENT_SOURCE_DIR}/dist/debian/halvane-vpn.1 ${CMAKE_CURRENT_BINARY_DIR}/dist/halvane-vpn.1.gz)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/dist/halvane-vpn.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES dist/debian/copyright ${CMAKE_CURRENT_BINARY_DIR}/dist/changelog.Debian.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/halvane-vpn)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME halvane-vpn)
set(CPACK_PACKAGE_VENDOR "Halvane Labs")
set(CPACK_PACKAGE_CONTACT "Halvane Labs <support@halvane.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Halvane VPN: tray application and privileged helper")
set(CPACK_PACKAGE_DESCRIPTION
    "Halvane VPN connects this computer to the Halvane VPN over WireGuard or IKEv2.
The tray application halvane-vpn runs as the desktop user: sign in, pick a
location or the fastest server, and switch the connection on. It keeps a kill
switch and leak protection, Wi-Fi rules and a warning on unsecured networks.

Its privileged helper, a socket-activated system service, sets up the tunnel's
routes and name servers. The application's 'Install Helper' step, allowed by an
administrator through pkexec, enables the helper and adds the user to the
group halvane, whose members may use it.")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://halvane.example/")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${HV_PACKAGE_RELEASE})
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${CMAKE_CURRENT_SOURCE_DIR}/dist/debian/postinst ${CMAKE_CURRENT_SOURCE_DIR}/dist/debian/prerm
    ${CMAKE_CURRENT_SOURCE_DIR}/dist/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# What the helper and the application run: the tunnels' tools, the account tools of the install script and
# the maintainer scripts (passwd), pkexec, the keyring of a desktop session. sg comes with login, which every
# Debian system has.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "iproute2, nftables, wireguard-go, strongswan-charon, libcharon-extra-plugins, libstrongswan-extra-plugins, pkexec, passwd, libqt6svg6")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring")
include(CPack)
