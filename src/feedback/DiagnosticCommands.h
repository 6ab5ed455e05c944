#pragma once

#include <string>

#include "feedback/Command.h"

namespace hv::feedback {

// One command per diagnostic tool, each with the time-out of 1 second. The report sections keep the titles
// support knows them by; on Linux the nearest tool stands in where the title names a macOS one:
//   ifconfig           -> /usr/sbin/ifconfig -a (net-tools)
//   netstat -rn        -> /usr/bin/netstat -rn (net-tools)
//   uname -a           -> /usr/bin/uname -a
//   dig <host>         -> /usr/bin/dig <host> (bind9-dnsutils)
//   scutil --dns       -> /usr/bin/resolvectl status where systemd-resolved runs, else cat /etc/resolv.conf
//   scutil --proxy     -> the proxy variables of the environment (DeviceInfo::proxyConfig, no tool)
//   scutil --nwi       -> /usr/sbin/ip -brief address show (iproute2)
//   scutil --nc list   -> /usr/bin/wg show all (wireguard-tools; keys print as "(hidden)")
//   curl -vvv <url>    -> /usr/bin/curl -vvv <url>
//   sw_vers            -> cat /etc/os-release
inline constexpr int kCommandTimeout = 1;

class CmdIfConfig : public Command {
  public:
    CmdIfConfig();
};

class CmdNetStat : public Command {
  public:
    CmdNetStat();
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

class CmdSCUtilNc : public Command {
  public:
    CmdSCUtilNc();
};

class CmdCurlPing : public Command {
  public:
    explicit CmdCurlPing(const std::string& statusPingUrl);
};

class CmdSWVers : public Command {
  public:
    CmdSWVers();
};

}  // namespace hv::feedback
