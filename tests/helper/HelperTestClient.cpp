// A stand-in for the application in helper tests: connects to the helper, runs the steps given on the command
// line and prints every report it receives, one per line.
//   helper_test_client SOCKET STEP...   steps: version, stop, start=<json>, sleep=<ms>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include "ipc/HelperConnection.h"
#include "ipc/HelperToolProtocol.h"

namespace {

// Held for one whole line, so a report and a step's result printed from different threads cannot
// mix.
std::mutex gOutput;

void print(const std::string& line) {
    // The flush matters when stdout is a pipe: a test waits for "version: 29" while this program
    // is still in its sleep step, and buffered text would reach it only at exit.
    std::lock_guard lock(gOutput);
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// Tests match these lines as text, for example "logVerbose: listener(", so a changed prefix breaks
// them.
class Printer : public hv::ipc::HelperToolProtocol {
  public:
    void logVerbose(const std::string& t) override { print("logVerbose: " + t); }
    void logInfo(const std::string& t) override { print("logInfo: " + t); }
    void logDebug(const std::string& t) override { print("logDebug: " + t); }
    void logError(const std::string& t) override { print("logError: " + t); }
    void vpnStarting() override { print("vpnStarting"); }
    void vpnStartedWithFailReason(const std::optional<std::string>& r) override {
        print("vpnStartedWithFailReason: " + r.value_or("none"));
    }
    void vpnStopping() override { print("vpnStopping"); }
    void vpnStopped() override { print("vpnStopped"); }
    void vpnTunnelDead() override { print("vpnTunnelDead"); }
    void vpnTunnelRevived() override { print("vpnTunnelRevived"); }
    void vpnTunnelKilled() override { print("vpnTunnelKilled"); }
    void setMTUResponseWithSucceded(bool s) override {
        print(std::string("setMTUResponse: ") + (s ? "true" : "false"));
    }
    void getMTUResponseWithMtuSize(const std::optional<std::string>& m) override {
        print("getMTUResponse: " + m.value_or("none"));
    }
    void mtuTestFinishedWithMtuSize(const std::optional<std::string>& m) override {
        print("mtuTestFinished: " + m.value_or("none"));
    }
};

}  // namespace

// Exits with 2 without a socket argument and 1 when connecting fails. A version step that gets no
// answer still ends in 0, so callers must read the output.
int main(int argc, char** argv) {
    if (argc < 2) return 2;
    auto connected = hv::ipc::HelperConnection::connect(argv[1], std::make_shared<Printer>(),
                                                        [] { print("invalidated"); });
    if (auto* error = std::get_if<std::string>(&connected)) {
        print("connect failed: " + *error);
        return 1;
    }
    // The error case has returned above, so index 0 is held; `connected` keeps it until main ends.
    auto& helper = *std::get<0>(connected);
    for (int i = 2; i < argc; ++i) {
        const std::string step = argv[i];
        if (step == "version") {
            std::promise<std::optional<std::string>> version;
            // The answer comes through a callback, and the promise lets this thread wait for it.
            // An empty answer prints "none", which the tests expect for a refused client.
            helper.getVersionWithCompletion([&](std::optional<std::string> v) { version.set_value(v); });
            auto future = version.get_future();
            if (future.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
                print("version: timeout");
            } else {
                print("version: " + future.get().value_or("none"));
            }
        } else if (step == "stop") {
            helper.stopVpn();
        } else if (step.rfind("start=", 0) == 0) {
            helper.startVpnWith(step.substr(6));
        } else if (step.rfind("sleep=", 0) == 0) {
            // Both prefixes are six characters, so "sleep=4000" waits 4000 ms. The connection
            // stays open meanwhile, so reports can still arrive. Steps that match no branch are
            // skipped silently.
            std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(step.substr(6))));
        }
    }
    return 0;
}
