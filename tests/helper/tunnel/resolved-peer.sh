#!/bin/sh
# Makes a real systemd-resolved runnable for tests without installing it (installing it would take over this
# machine's resolver): the package is downloaded and unpacked into DIR/root, the system user it drops to is
# added when missing, and a system-bus configuration for a private dbus-daemon is written to DIR/bus.conf.
# Exit status 77 when it cannot be had here (no package source, a version that does not run).
#   resolved-peer.sh DIR
set -u
dir=$1
resolved="$dir/root/lib/systemd/systemd-resolved"
if [ ! -x "$resolved" ] || [ ! -x "$dir/root/usr/bin/resolvectl" ]; then
  mkdir -p "$dir/download" || exit 77
  (cd "$dir/download" && rm -f ./*.deb && apt-get download systemd-resolved >/dev/null 2>&1) || exit 77
  dpkg -x "$dir"/download/systemd-resolved_*.deb "$dir/root" || exit 77
fi
"$dir/root/usr/bin/resolvectl" --version >/dev/null 2>&1 || exit 77
getent passwd systemd-resolve >/dev/null ||
  useradd --system --no-create-home --home-dir / --shell /usr/sbin/nologin systemd-resolve || exit 77
cat > "$dir/bus.conf" <<'CONF'
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=/run/dbus/system_bus_socket</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
CONF
