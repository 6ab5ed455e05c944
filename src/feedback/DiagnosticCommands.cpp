#include "feedback/DiagnosticCommands.h"

#include <filesystem>

namespace hv::feedback {

CmdIfConfig::CmdIfConfig() : Command(kCommandTimeout, {"-a"}) {
    setLaunchPath("/usr/sbin/ifconfig");
}

CmdNetStat::CmdNetStat() : Command(kCommandTimeout, {"-rn"}) {
    setLaunchPath("/usr/bin/netstat");
}

CmdUName::CmdUName() : Command(kCommandTimeout, {"-a"}) {
    setLaunchPath("/usr/bin/uname");
}

CmdDig::CmdDig(const std::string& apiHost) : Command(kCommandTimeout, {apiHost}) {
    setLaunchPath("/usr/bin/dig");
}

namespace {
bool resolvedRuns() {
    std::error_code ec;
    return std::filesystem::exists("/run/systemd/resolve/io.systemd.Resolve", ec) &&
           std::filesystem::exists("/usr/bin/resolvectl", ec);
}
}  // namespace

CmdSCUtilDns::CmdSCUtilDns()
    : Command(kCommandTimeout, resolvedRuns() ? std::vector<std::string>{"status"}
                                              : std::vector<std::string>{"/etc/resolv.conf"}) {
    setLaunchPath(resolvedRuns() ? "/usr/bin/resolvectl" : "/usr/bin/cat");
}

CmdSCUtilNwi::CmdSCUtilNwi() : Command(kCommandTimeout, {"-brief", "address", "show"}) {
    setLaunchPath("/usr/sbin/ip");
}

CmdSCUtilNc::CmdSCUtilNc() : Command(kCommandTimeout, {"show", "all"}) {
    setLaunchPath("/usr/bin/wg");
}

CmdCurlPing::CmdCurlPing(const std::string& statusPingUrl)
    : Command(kCommandTimeout, {"-vvv", statusPingUrl}) {
    setLaunchPath("/usr/bin/curl");
}

CmdSWVers::CmdSWVers() : Command(kCommandTimeout, {"/etc/os-release"}) {
    setLaunchPath("/usr/bin/cat");
}

}  // namespace hv::feedback
