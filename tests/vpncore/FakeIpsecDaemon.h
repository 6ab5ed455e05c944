#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/systemvpn/IpsecDaemon.h"

namespace hv::vpncore::test {

// An IPsec daemon that answers from fields and records the calls it got; events are sent by the test.
struct FakeIpsecDaemon final : IpsecDaemon {
    std::mutex mutex;
    std::vector<std::string> calls;
    std::vector<Ikev2Tunnel> loaded;
    std::optional<std::string> initiateFailure;
    std::optional<std::string> probeFailure;
    bool established = false;
    EventHandler handler;

    std::optional<std::string> probe() override { return probeFailure; }
    std::optional<std::string> load(const Ikev2Tunnel& tunnel) override {
        std::lock_guard lock(mutex);
        calls.push_back("load");
        loaded.push_back(tunnel);
        return std::nullopt;
    }
    std::optional<std::string> initiate(const std::string&, Duration) override {
        std::lock_guard lock(mutex);
        calls.push_back("initiate");
        established = !initiateFailure;
        return initiateFailure;
    }
    std::optional<std::string> terminate(const std::string&, Duration) override {
        std::lock_guard lock(mutex);
        calls.push_back("terminate");
        established = false;
        return std::nullopt;
    }
    bool isEstablished(const std::string&) override {
        std::lock_guard lock(mutex);
        return established;
    }
    std::optional<std::string> watch(EventHandler h) override {
        std::lock_guard lock(mutex);
        handler = std::move(h);
        return std::nullopt;
    }
    void stopWatching() override {}

    int count(const std::string& call) {
        std::lock_guard lock(mutex);
        return static_cast<int>(std::count(calls.begin(), calls.end(), call));
    }
};

}  // namespace hv::vpncore::test
