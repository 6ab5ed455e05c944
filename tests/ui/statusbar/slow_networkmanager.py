#!/usr/bin/python3
# NetworkManager as the Wi-Fi client sees it: one Wi-Fi device on a WPA2 access point. Every property
# question is answered only after DELAY seconds, without holding up the service's own loop.
#   slow_networkmanager.py BUS-ADDRESS DELAY-SECONDS
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

address, delay = sys.argv[1], float(sys.argv[2])
dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
bus = dbus.bus.BusConnection(address)
name = dbus.service.BusName("org.freedesktop.NetworkManager", bus)

NM = "/org/freedesktop/NetworkManager"
DEVICE = NM + "/Devices/1"
AP = NM + "/AccessPoint/1"
PROPERTIES = {
    NM: {"org.freedesktop.NetworkManager": {"Devices": dbus.Array([dbus.ObjectPath(DEVICE)], signature="o")}},
    DEVICE: {
        "org.freedesktop.NetworkManager.Device": {"DeviceType": dbus.UInt32(2), "Interface": "wlan0"},
        "org.freedesktop.NetworkManager.Device.Wireless": {"ActiveAccessPoint": dbus.ObjectPath(AP)},
    },
    AP: {
        "org.freedesktop.NetworkManager.AccessPoint": {
            "Ssid": dbus.ByteArray(b"Slow Cafe"),
            "HwAddress": "00:11:22:33:44:55",
            "Flags": dbus.UInt32(1),
            "WpaFlags": dbus.UInt32(0),
            "RsnFlags": dbus.UInt32(0x100),
        }
    },
}


def later(answer):
    GLib.timeout_add(int(delay * 1000), lambda: answer() and False)


class Object(dbus.service.Object):
    def __init__(self, path):
        super().__init__(bus, path)
        self.path = path

    @dbus.service.method("org.freedesktop.DBus.Properties", in_signature="ss", out_signature="v",
                         async_callbacks=("ok", "error"))
    def Get(self, interface, prop, ok, error):
        later(lambda: ok(PROPERTIES[self.path][interface][prop]))

    @dbus.service.method("org.freedesktop.DBus.Properties", in_signature="s", out_signature="a{sv}",
                         async_callbacks=("ok", "error"))
    def GetAll(self, interface, ok, error):
        later(lambda: ok(dbus.Dictionary(PROPERTIES[self.path].get(interface, {}), signature="sv")))


objects = [Object(path) for path in PROPERTIES]
print("ready", flush=True)
GLib.MainLoop().run()
