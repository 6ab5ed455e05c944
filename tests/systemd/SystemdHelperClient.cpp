// The application's part in the systemd tests: installed in the application's place, it connects to the
// helper the service manager started, runs the steps given on the command line and prints every report and
// reply, one per line.
//   systemd_helper_client SOCKET STEP...
//   steps: version, status, start=<settings JSON>, stop, killswitch=on:<address>[,<address>...],
//          killswitch=off, sleep=<ms>, until=<file> (waits until the file exists, 60 s at most),
//          wait=<report> (waits until the helper sent that report, 30 s at most)
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <future>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "ipc/HelperConnection.h"
#include "ipc/HelperToolProtocol.h"
#include "ipc/KillSwitch.h"
#include "ipc/Selector.h"

namespace {

// Guards standard output and gReports together: main prints from its own thread while the helper's
// callbacks arrive on another, since main blocks while it waits for them.
std::mutex gMutex;
std::condition_variable gChanged;
// Holds each printed line, replies included, and nothing is taken out. A wait= step is therefore
// met at once by a report that came earlier, and a second wait= for the same text does not wait
// for another one.
std::multiset<std::string> gReports;

void print(const std::string& line) {
    std::lock_guard lock(gMutex);
    std::printf("%s\n", line.c_str());
    // Flushed line by line, so a script that reads the output through a pipe or a file sees each
    // report as it happens.
    std::fflush(stdout);
    gReports.insert(line);
    gChanged.notify_all();
}

// Turns the helper's reports into printed lines, which is also what makes them visible to wait=.
// The overrides with empty bodies drop the lesser log levels and the MTU results, so no step can
// wait for those.
class Printer : public hv::ipc::HelperToolProtocol {
  public:
    void logVerbose(const std::string&) override {}
    void logInfo(const std::string&) override {}
    void logDebug(const std::string&) override {}
    void logError(const std::string& t) override { print("logError: " + t); }
    void vpnStarting() override { print("vpnStarting"); }
    // The reason is part of the line, so a start without a failure is awaited as
    // "wait=vpnStartedWithFailReason: none".
    void vpnStartedWithFailReason(const std::optional<std::string>& r) override {
        print("vpnStartedWithFailReason: " + r.value_or("none"));
    }
    void vpnStopping() override { print("vpnStopping"); }
    void vpnStopped() override { print("vpnStopped"); }
    void vpnTunnelDead() override { print("vpnTunnelDead"); }
    void vpnTunnelRevived() override { print("vpnTunnelRevived"); }
    void vpnTunnelKilled() override { print("vpnTunnelKilled"); }
    void setMTUResponseWithSucceded(bool) override {}
    void getMTUResponseWithMtuSize(const std::optional<std::string>&) override {}
    void mtuTestFinishedWithMtuSize(const std::optional<std::string>&) override {}
};

std::optional<hv::ipc::Argument> ask(hv::ipc::HelperConnection& helper, std::string_view selector,
                                     std::vector<hv::ipc::Argument> arguments) {
    // Shared with the callback because an answer may come after the 10 s wait below has given up
    // and this function has returned; the callback then still has a live promise to set.
    auto answer = std::make_shared<std::promise<std::optional<hv::ipc::Argument>>>();
    auto future = answer->get_future();
    helper.request(selector, std::move(arguments), [answer](auto value) { answer->set_value(value); });
    if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return std::nullopt;
    return future.get();
}

// An empty value, which is also what ask() returns on a timeout, reads "no answer"; an argument
// that holds something other than a string reads "none".
std::string text(const std::optional<hv::ipc::Argument>& value) {
    if (!value) return "no answer";
    if (const auto* s = std::get_if<std::string>(&*value)) return *s;
    return "none";
}

}  // namespace

int main(int argc, char** argv) {
    // Exit status 2 means that no socket was given and 1 that the connection failed. A step that
    // times out prints a line at most, and the run still ends with 0.
    if (argc < 2) return 2;
    auto connected = hv::ipc::HelperConnection::connect(argv[1], std::make_shared<Printer>(),
                                                        [] { print("invalidated"); });
    if (auto* error = std::get_if<std::string>(&connected)) {
        print("connect failed: " + *error);
        return 1;
    }
    auto& helper = *std::get<0>(connected);
    for (int i = 2; i < argc; ++i) {
        const std::string step = argv[i];
        if (step == "version") {
            std::promise<std::optional<std::string>> version;
            helper.getVersionWithCompletion([&](std::optional<std::string> v) { version.set_value(v); });
            auto future = version.get_future();
            const bool ready = future.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
            print("version: " + (ready ? future.get().value_or("none") : "timeout"));
        } else if (step == "status") {
            print("status: " + text(ask(helper, hv::ipc::selector::getVpnStatusWithCompletion, {})));
        } else if (step == "stop") {
            helper.stopVpn();
        } else if (step.rfind("start=", 0) == 0) {
            // Drops the six characters of "start=" and passes the rest on unparsed, so equals
            // signs inside the JSON are kept.
            helper.startVpnWith(step.substr(6));
        } else if (step == "killswitch=off") {
            print("killswitch: " + text(ask(helper, hv::ipc::selector::setKillSwitch,
                                            {false, hv::ipc::encodeKillSwitchServers({})})));
        } else if (step.rfind("killswitch=on:", 0) == 0) {
            std::vector<std::string> servers;
            std::istringstream list(step.substr(14));
            // "a,b" gives two servers; nothing after the colon gives an empty list, and the switch
            // is still asked to go on.
            for (std::string address; std::getline(list, address, ',');) servers.push_back(address);
            print("killswitch: " + text(ask(helper, hv::ipc::selector::setKillSwitch,
                                            {true, hv::ipc::encodeKillSwitchServers(servers)})));
        } else if (step.rfind("sleep=", 0) == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(step.substr(6))));
        } else if (step.rfind("until=", 0) == 0) {
            const std::filesystem::path file = step.substr(6);
            // 600 polls of 100 ms make up the 60 s; when they run out nothing is printed and the
            // next step goes ahead.
            for (int t = 0; t < 600 && !std::filesystem::exists(file); ++t) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        } else if (step.rfind("wait=", 0) == 0) {
            const std::string report = step.substr(5);
            std::unique_lock lock(gMutex);
            if (!gChanged.wait_for(lock, std::chrono::seconds(30),
                                   [&] { return gReports.count(report) > 0; })) {
                // print() locks gMutex itself and std::mutex is not recursive, so calling it with
                // the lock held would deadlock.
                lock.unlock();
                print("timeout waiting for " + report);
            }
        }
    }
    return 0;
}
