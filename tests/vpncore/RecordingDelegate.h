/*
 * Flattens delegate callbacks and completion results into one list of strings, so a test can check
 * the order of both in a single comparison. The completions capture this object, so it has to
 * outlive any that can still be called.
 */
#pragma once

#include <string>
#include <vector>

#include "vpncore/HalvaneVpn.h"

namespace hv::vpncore::test {

// Records what the VPN core tells its owner, in order, together with completions that tests route into it.
struct RecordingDelegate : VpnConnectionDelegate {
    std::vector<std::string> events;
    std::vector<std::string> settings;  // the bytes of every startVpn

    void didChangeStatus(VpnConnectionStatus status) override {
        events.push_back("status:" + std::string(description(status)));
    }
    void didFinishInitializing() override { events.push_back("initialized"); }
    void startVpn(const std::string& data) override {
        events.push_back("startVpn");
        settings.push_back(data);
    }
    void stopVpn() override { events.push_back("stopVpn"); }

    // An error adds its kind and details: "done:failed:NoUserSet:" ends in a colon because the
    // details are empty.
    StartCompletion startCompletion(const std::string& name) {
        return [this, name](bool ok, std::optional<ConnectionError> error) {
            events.push_back(
                name + ":" + (ok ? "ok" : "failed") +
                (error ? ":" + std::string(rawValue(error->kind())) + ":" + error->details() : ""));
        };
    }
    // Leaves the details out: "stop1:Unknown".
    StopCompletion stopCompletion(const std::string& name) {
        return [this, name](std::optional<ConnectionError> error) {
            events.push_back(name + (error ? ":" + std::string(rawValue(error->kind())) : ":ok"));
        };
    }
    // Matches at position 0 only, so "done:" counts "done:ok" and "done:failed:..." alike.
    int count(const std::string& prefix) const {
        int n = 0;
        for (const auto& e : events) n += e.rfind(prefix, 0) == 0;
        return n;
    }
};

}  // namespace hv::vpncore::test
