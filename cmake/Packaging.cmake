# Installation as a Linux desktop application, and its Debian package (cpack -G DEB, or the target `package`):
#   /usr/bin/halvane-vpn                         the application (the only client the helper serves)
#   /usr/lib/halvane-vpn/                        the helper bundle the application installs from through pkexec:
#                                                the helper, install-helper.sh and its systemd units
#   /usr/share/applications, /usr/share/icons    desktop entry and icon
#   /usr/share/polkit-1/actions                  the authorization pkexec asks for to run install-helper.sh
# The install script, not the package, makes the system changes (group, helper in /usr/libexec, units), so
# the application's own "Install Helper" and the run command take the same path.
include(GNUInstallDirs)

set(HV_HELPER_BUNDLE_DIR lib/halvane-vpn)

install(PROGRAMS dist/install-helper.sh DESTINATION ${HV_HELPER_BUNDLE_DIR})
install(FILES dist/systemd/com.halvanelabs.halvanemac.HVHelper.service
              dist/systemd/com.halvanelabs.halvanemac.HVHelper.socket
        DESTINATION ${HV_HELPER_BUNDLE_DIR}/systemd)
install(FILES dist/com.halvanelabs.halvanemac.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES dist/icons/com.halvanelabs.halvanemac.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES dist/polkit/com.halvanelabs.halvanemac.install-helper.policy
        DESTINATION ${CMAKE_INSTALL_DATADIR}/polkit-1/actions)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME halvane-vpn)
set(CPACK_PACKAGE_VENDOR "Halvane Labs")
set(CPACK_PACKAGE_CONTACT "Halvane Labs <support@halvane.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Halvane VPN: tray application and privileged helper")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${HV_BUNDLE_BUILD})
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
# What the helper and the application run: the tunnels' tools, the installation's account tools and
# pkexec, sg for the group restart, the keyring of a desktop session.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "iproute2, nftables, wireguard-go, strongswan-charon, libcharon-extra-plugins, libstrongswan-extra-plugins, pkexec, passwd, login, libqt6svg6")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring")
include(CPack)
