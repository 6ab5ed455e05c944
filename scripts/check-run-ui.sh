# Sourced by check-run.sh: halvane-vpn driven on the check's X display the way its user drives it (the tray
# item's click, the pointer and the keyboard through xdotool), what the user sees kept as screenshots, and
# what the network does watched from inside the machine.
# Needs: in_machine, say, fail, display, user, state, shots, item, internet, site, log.

uid=$(in_machine id -u "$user")
run_dir=$(sed -n 's/^run: service emulator on .* (log \(.*\)\/emulator.out)$/\1/p' "$log" | tail -1)
# The run's folder is on the machine (its /var), seen from inside it.
run_file() { in_machine sh -c 'cat "$@"' sh "$run_dir"/"$1" 2>/dev/null || true; }
app_log() { in_machine sh -c 'cat "$1"/profile/XDG_STATE_HOME/com.halvanelabs.halvanemac/Logs/*' sh "$run_dir" 2>/dev/null || true; }

x() { in_machine env DISPLAY=":$display" xdotool "$@"; }
shot() {
  sleep "${2:-1}"
  in_machine env DISPLAY=":$display" import -window root "$shots/$1.png"
  say "screenshot $shots/$1.png"
}
# As the desktop user, on their session bus.
as_desktop_user() {
  in_machine setpriv --reuid="$uid" --regid="$(in_machine id -g "$user")" --init-groups env -i \
    PATH=/usr/bin:/bin DBUS_SESSION_BUS_ADDRESS="$(cat "$state/session/bus")" "$@"
}
# Waits up to $1 seconds for the command to succeed.
within() {
  local seconds=$1
  shift
  for _ in $(seq 1 $((seconds * 2))); do "$@" && return 0; sleep 0.5; done
  return 1
}

# The application's windows titled "Halvane VPN": the popover, and the banner the run's emulator serves (its
# page asks for 440x240).
banner_size="440 240"
window_size() { local WIDTH HEIGHT; eval "$(x getwindowgeometry --shell "$1")"; echo "$WIDTH $HEIGHT"; }
banner_window() {
  local window
  for window in $(x search --onlyvisible --name '^Halvane VPN$'); do
    [ "$(window_size "$window")" = "$banner_size" ] && { echo "$window"; return 0; }
  done
  return 1
}
popover_window() {
  local window
  for window in $(x search --onlyvisible --name '^Halvane VPN$'); do
    [ "$(window_size "$window")" = "$banner_size" ] || { echo "$window"; return 0; }
  done
  return 1
}
# The popover's place on the screen: X, Y, WIDTH, HEIGHT.
popover_geometry() {
  local window
  window=$(popover_window) || return 1
  eval "$(x getwindowgeometry --shell "$window")"
}
# A banner the application shows (at start-up, around a connection) is answered as a user would: its first
# button, "Continue".
dismiss_banner() { # screenshot-name
  local window
  window=$(banner_window) || return 0
  shot "$1"
  x windowfocus --sync "$window" key Tab Return
  local _
  for _ in $(seq 1 20); do
    if ! banner_window >/dev/null; then
      # The keyboard goes back to the popover, as a window manager gives it back when a window closes.
      window=$(popover_window) && x windowfocus --sync "$window"
      return 0
    fi
    sleep 0.5
  done
  fail "the banner did not close"
}
# The banner that follows a disconnect comes a few seconds after it (its page loads in a process started for the
# showing): answered before the gear's menu is opened, else it takes the keys meant for the menu.
dismiss_late_banner() {
  within 10 banner_window >/dev/null || true
  dismiss_banner "banner-$(date +%s)"
}
# A click at a point of the popover, given from its top-left corner.
click_at() {
  popover_geometry || fail "no popover to click in"
  x mousemove $((X + $1)) $((Y + $2)) click 1
  sleep 0.3
}

# As a panel does on a left click.
open_popover() {
  as_desktop_user gdbus call --session --dest "$item" --object-path /StatusNotifierItem \
    --method org.kde.StatusNotifierItem.Activate 1400 12 >/dev/null
  within 10 popover_geometry || fail "the tray item's click showed no popover"
  say "popover at $X,$Y (${WIDTH}x$HEIGHT)"
}

signed_in() { app_log | grep -q "$1"; }
sign_in() { # user password
  # The account field has the keyboard when the screen opens; the user clicks into it all the same, and into
  # the password field below it.
  click_at 170 217
  x type --delay 20 "$1"
  shot 03-user 0.5
  click_at 170 255
  x type --delay 20 "$2"
  shot 03-typed 0.5
  click_at 180 393
  within 30 main_screen_shown || { shot 03-not-signed-in; app_log | tail -20; fail "the demo account did not sign in"; }
}

# The main screen's switch shows once the user is signed in: the emulator saw the sign-in and the server list.
main_screen_shown() { app_log | grep -q "API login done: success"; }

# The route the machine takes to the internet host: through the tunnel when connected.
route_device() { in_machine ip -4 route get "$internet" | sed -n 's/.* dev \([^ ]*\).*/\1/p'; }
tunnel_up() { local dev; dev=$(route_device); [ -n "$dev" ] && [ "$dev" != up0 ]; }
tunnel_down() { [ "$(route_device)" = up0 ]; }
wait_no_tunnel() { within 20 tunnel_down; }
press_switch() {
  dismiss_banner "banner-$(date +%s)"
  popover_geometry || open_popover
  click_at 170 138
}

# The device's bytes received and sent, from the machine's network namespace (a container's /sys may show
# another's devices).
counters() { in_machine awk -v d="$1:" '$1 == d { print $2, $10 }' /proc/net/dev; }
# A name lookup and an HTTPS fetch as the desktop user, each seen crossing the tunnel both ways: the
# kernel's counters of the device the route to the internet host takes rise in both directions.
traffic_crosses() { # leg
  local dev before after name page
  dev=$(route_device)
  before=$(counters "$dev")
  name=$(as_desktop_user getent ahostsv4 "$site" | awk 'NR == 1 { print $1 }')
  after=$(counters "$dev")
  [ "$name" = "$internet" ] || fail "$1: $site did not resolve through the tunnel (got '$name')"
  rose "$before" "$after" || fail "$1: the name lookup did not cross $dev both ways ($before -> $after)"
  before=$after
  page=$(as_desktop_user curl -sS --max-time 15 --cacert "$state/site.pem" "https://$site/" || true)
  after=$(counters "$dev")
  case $page in *"<HTML>"* | *"<html>"* | *"s_server"*) ;; *) fail "$1: no page from https://$site/" ;; esac
  rose "$before" "$after" || fail "$1: the HTTPS fetch did not cross $dev both ways ($before -> $after)"
  say "$1: name lookup and HTTPS fetch crossed $dev both ways ($after bytes received, sent)"
  # The popover counts the tunnel's bytes once a second.
  shot "$1-traffic" 2
}
rose() { # "rx tx" before, after
  local b=($1) a=($2)
  [ "${a[0]}" -gt "${b[0]}" ] && [ "${a[1]}" -gt "${b[1]}" ]
}

# A protocol other than the default is chosen where the user chooses it: Preferences (the gear's menu, its
# second item), the General tab's protocol pop-up (its place on the tab, from the window's top-left corner),
# the protocol's name typed into the open list. The window stays open beside the popover.
settings_window() { x search --onlyvisible --name '^Halvane VPN Settings$' | head -1; }
protocol_label() { case $1 in wireguard) echo WireGuard ;; ikev2) echo IKEv2 ;; *) echo "$1" ;; esac; }
choose_protocol() { # protocol
  local window label
  label=$(protocol_label "$1")
  dismiss_late_banner
  popover_geometry || open_popover
  click_at 318 22
  x key Down Down Return
  within 10 settings_window >/dev/null || { shot "choose-$1-no-window"; fail "Preferences did not open"; }
  window=$(settings_window)
  shot "choose-$1-preferences"
  local X Y
  eval "$(x getwindowgeometry --shell "$window")"
  x mousemove $((X + 393)) $((Y + 79)) click 1
  sleep 0.5
  x type --delay 30 "$label"
  x key Return
  shot "choose-$1-chosen"
  return 0
}

# Feedback sent through the feedback window as it opens (the gear's menu, its fifth item "Send feedback..."):
# its Send button, at the window's lower-right corner, takes a click once the debug data is collected (a click
# before does nothing). The run's report service, the emulator, prints a line for each report it receives.
feedback_window() { x search --onlyvisible --name '^Halvane VPN Feedback$' | head -1; }
reports_received() { run_file emulator.out | grep -c '^received report ' || true; }
send_feedback() {
  local window X Y WIDTH HEIGHT
  dismiss_late_banner
  popover_geometry || open_popover
  click_at 318 22
  x key Down Down Down Down Down Return
  within 10 feedback_window >/dev/null || { shot feedback-no-window; fail "the feedback window did not open"; }
  shot 08-feedback
  for _ in $(seq 1 60); do
    [ "$(reports_received)" -gt 0 ] && break
    # Found afresh each time: the window is made anew when it stops floating a second after it opened.
    window=$(feedback_window || true)
    [ -n "$window" ] || break
    eval "$(x getwindowgeometry --shell "$window")"
    x mousemove $((X + WIDTH - 50)) $((Y + HEIGHT - 25)) click 1
    sleep 2
  done
  within 30 test "$(reports_received)" -gt 0 || { shot 08-feedback-not-sent; fail "the report service received no feedback"; }
  shot 08-feedback-sent 3
  [ "$(reports_received)" -eq 1 ] || fail "the report service received $(reports_received) reports for one sending"
  say "feedback: $(run_file emulator.out | grep '^received report ')"
}

# The gear's menu, its last item "Quit Halvane VPN".
quit_app() {
  dismiss_banner "banner-$(date +%s)"
  popover_geometry || open_popover
  click_at 318 22
  shot 09-menu 0.5
  x key Up Return
}
