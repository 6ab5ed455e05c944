#pragma once

#include <optional>
#include <string>

#include "feedback/Command.h"

namespace hv::connection {
class HelperTool;
}

namespace hv::feedback {

// One command per diagnostic tool, each with the time-out of 1 second. The report sections keep the titles
// support knows them by; on Linux the nearest tool of a package the application's package depends on (or of
// every Debian system) stands in where the title names a macOS one:
//   ifconfig           -> /usr/sbin/ip -statistics address show (iproute2)
//   netstat -rn        -> /usr/sbin/ip -4 route show table all, then the same with -6 (iproute2): every
//                         table, so the tunnel's policy routing shows too
//   uname -a           -> /usr/bin/uname -a
//   dig <host>         -> /usr/bin/dig <host> (bind9-dnsutils)
//   scutil --dns       -> /usr/bin/resolvectl status where systemd-resolved runs, else cat /etc/resolv.conf
//   scutil --proxy     -> the proxy variables of the environment (DeviceInfo::proxyConfig, no tool)
//   scutil --nwi       -> /usr/sbin/ip -brief address show (iproute2)
//   scutil --nc list   -> the privileged helper's description of its tunnel: what only root can read of the
//                         WireGuard device, without its keys (CmdSCUtilNc)
//   curl -vvv <url>    -> the same request through libcurl in this process, with curl's verbose trace
//                         (CmdCurlPing)
//   sw_vers            -> cat /etc/os-release
inline constexpr int kCommandTimeout = 1;

class CmdIfConfig : public Command {
  public:
    CmdIfConfig();
};

// The IPv4 routes; CmdNetStat6 the IPv6 ones.
class CmdNetStat : public Command {
  public:
    CmdNetStat();
};

class CmdNetStat6 : public Command {
  public:
    CmdNetStat6();
};

class CmdUName : public Command {
  public:
    CmdUName();
};

class CmdDig : public Command {
  public:
    explicit CmdDig(const std::string& apiHost);
};

class CmdSCUtilDns : public Command {
  public:
    CmdSCUtilDns();
};

class CmdSCUtilNwi : public Command {
  public:
    CmdSCUtilNwi();
};

// Asks the privileged helper, through the application's connection to it, to describe its tunnel: its state
// and what only root can read of the device (never a key). Gives nothing when the helper cannot be reached or
// has not answered within the time-out.
class CmdSCUtilNc {
  public:
    explicit CmdSCUtilNc(connection::HelperTool& helper);
    std::optional<std::string> run();

  private:
    connection::HelperTool& helper_;
};

// Fetches the status ping address once, as `curl -vvv` would, within the time-out: the reply's body, a line
// feed and the verbose trace (lines of "* " notes, "> " request and "< " answer headers). Gives nothing when
// the transfer fails or the body is empty. Proxies come from the environment, as curl takes them; the server
// must be trusted by the system or by `caBundlePath`.
class CmdCurlPing {
  public:
    explicit CmdCurlPing(std::string statusPingUrl, std::string caBundlePath = {});
    std::optional<std::string> run();

  private:
    std::string url_;
    std::string caBundlePath_;
};

class CmdSWVers : public Command {
  public:
    CmdSWVers();
};

}  // namespace hv::feedback
