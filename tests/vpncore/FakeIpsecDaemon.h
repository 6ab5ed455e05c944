/*
 * Stands in for the IPsec daemon with answers the test sets beforehand and a record of calls it
 * can read afterwards. One mutex guards the record and the tunnel state, because initiate may
 * block on one thread while terminate comes from another. Loading and terminating succeed every
 * time; probing, initiating and watching fail when their failure field is set. An event reaches
 * the code under test when the test calls the stored handler.
 */
#pragma once

#include <algorithm>
#include <condition_variable>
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
    // Empty means success here, as in the other failure fields: the text is the error to return.
    std::optional<std::string> initiateFailure;
    std::optional<std::string> probeFailure;
    std::optional<std::string> watchFailure;
    bool established = false;
    // initiate() waits for a terminate() instead of answering.
    bool holdInitiate = false;
    std::condition_variable released;
    EventHandler handler;

    std::optional<std::string> probe() override { return probeFailure; }
    std::optional<std::string> load(const Ikev2Tunnel& tunnel) override {
        std::lock_guard lock(mutex);
        calls.push_back("load");
        loaded.push_back(tunnel);
        return std::nullopt;
    }
    std::optional<std::string> initiate(const std::string&, Duration) override {
        std::unique_lock lock(mutex);
        calls.push_back("initiate");
        if (holdInitiate) {
            // The server stays silent: the exchange ends only when the tunnel is terminated.
            const auto terminates = count("terminate", lock);
            // Waiting gives up the mutex, which lets terminate get in and record its call.
            released.wait(lock, [&] { return count("terminate", lock) > terminates; });
            return "terminated";
        }
        // A failed attempt also clears a tunnel that was up before.
        established = !initiateFailure;
        return initiateFailure;
    }
    std::optional<std::string> terminate(const std::string&, Duration) override {
        std::lock_guard lock(mutex);
        calls.push_back("terminate");
        established = false;
        // The call is already recorded at this point, so the woken initiate finds the higher
        // count.
        released.notify_all();
        return std::nullopt;
    }
    bool isEstablished(const std::string&) override {
        std::lock_guard lock(mutex);
        return established;
    }
    std::optional<std::string> watch(EventHandler h) override {
        std::lock_guard lock(mutex);
        // A refused watch leaves the handler as it was.
        if (watchFailure) return watchFailure;
        handler = std::move(h);
        return std::nullopt;
    }
    // The handler is kept, so a test can still send an event after watching has stopped.
    void stopWatching() override {}

    int count(const std::string& call) {
        std::unique_lock lock(mutex);
        return count(call, lock);
    }
    // For callers that already hold the mutex, with the lock passed as proof. std::mutex isn't
    // recursive, so calling the other overload from inside initiate would deadlock.
    int count(const std::string& call, std::unique_lock<std::mutex>&) const {
        return static_cast<int>(std::count(calls.begin(), calls.end(), call));
    }
};

}  // namespace hv::vpncore::test
