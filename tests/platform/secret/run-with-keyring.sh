#!/bin/sh
# Runs a command inside a private D-Bus session with an unlocked gnome-keyring answering as the Secret
# Service, with HOME in a throw-away folder. Exit code 77 (skip) when the tools are missing.
set -eu
for tool in dbus-run-session gnome-keyring-daemon; do
    command -v "$tool" >/dev/null 2>&1 || { echo "missing $tool: skipping"; exit 77; }
done
here=$(cd "$(dirname "$0")" && pwd)
# Under ThreadSanitizer: races inside the uninstrumented GLib libraries are not ours.
export TSAN_OPTIONS="${TSAN_OPTIONS:+$TSAN_OPTIONS }suppressions=$here/tsan.supp"
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_CONFIG_HOME="$home/.config"
export XDG_RUNTIME_DIR="$home/run"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
dbus-run-session -- sh -c '
    eval "$(printf %s test-keyring-password | gnome-keyring-daemon --unlock --components=secrets)"
    export GNOME_KEYRING_CONTROL
    exec "$@"' sh "$@"
