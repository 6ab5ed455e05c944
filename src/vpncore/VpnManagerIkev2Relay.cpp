#include "vpncore/VpnManagerIkev2Relay.h"

#include <future>
#include <thread>

#include "ipc/Ikev2Relay.h"

namespace hv::vpncore {
namespace {

// How long a call waits for a helper to listen again, and how often it looks.
constexpr auto kHelperRestartBound = std::chrono::seconds(3);
constexpr auto kHelperRetryInterval = std::chrono::milliseconds(100);

std::uint64_t milliseconds(Duration d) {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

}  // namespace

Ikev2RelayDaemon::Ikev2RelayDaemon(ConnectionProvider provider, Duration replyTimeout)
    : provider_(std::move(provider)), replyTimeout_(replyTimeout) {}

std::variant<ipc::Argument, std::string> Ikev2RelayDaemon::call(std::string_view selector,
                                                                std::vector<ipc::Argument> arguments,
                                                                Duration timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // A helper quits when it has been idle a while. One that is ending ends a connection unanswered and does
    // not act on what it was asked: the call is asked once more, of the helper started next. Until that one
    // listens (a service manager's socket is always there, a loop that serves the helper leaves a moment
    // without one), connecting is tried again for a short while.
    const auto reachableBy = std::min(deadline, std::chrono::steady_clock::now() + kHelperRestartBound);
    for (int attempt = 1;; ++attempt) {
        auto connection = provider_();
        while (std::holds_alternative<std::string>(connection) &&
               std::chrono::steady_clock::now() + kHelperRetryInterval < reachableBy) {
            std::this_thread::sleep_for(kHelperRetryInterval);
            connection = provider_();
        }
        if (const auto* error = std::get_if<std::string>(&connection)) {
            return "the helper cannot be reached: " + *error;
        }
        auto answer = std::make_shared<std::promise<std::optional<ipc::Argument>>>();
        auto future = answer->get_future();
        std::get<0>(connection)->request(selector, arguments, [answer](std::optional<ipc::Argument> value) {
            answer->set_value(value);
        });
        if (future.wait_until(deadline) != std::future_status::ready)
            return std::string("the helper did not answer");
        auto value = future.get();
        if (value) return *value;
        if (attempt == 2 || std::chrono::steady_clock::now() >= deadline)
            return std::string("the connection to the helper ended");
    }
}

std::optional<std::string> Ikev2RelayDaemon::errorCall(std::string_view selector,
                                                       std::vector<ipc::Argument> arguments,
                                                       Duration timeout) {
    auto result = call(selector, std::move(arguments), timeout);
    if (auto* error = std::get_if<std::string>(&result)) return *error;
    // A reply of the error type: a text is the helper's failure, null its success.
    if (auto* text = std::get_if<std::string>(&std::get<ipc::Argument>(result))) return *text;
    return std::nullopt;
}

std::optional<std::string> Ikev2RelayDaemon::probe() {
    return errorCall(ipc::selector::ikev2Probe, {}, replyTimeout_);
}

std::optional<std::string> Ikev2RelayDaemon::load(const Ikev2Tunnel& tunnel) {
    return errorCall(ipc::selector::ikev2Load, {ipc::encodeIkev2Tunnel(tunnel)}, replyTimeout_);
}

std::optional<std::string> Ikev2RelayDaemon::initiate(const std::string& name, Duration timeout) {
    return errorCall(ipc::selector::ikev2Initiate, {name, milliseconds(timeout)}, timeout + replyTimeout_);
}

std::optional<std::string> Ikev2RelayDaemon::terminate(const std::string& name, Duration timeout) {
    return errorCall(ipc::selector::ikev2Terminate, {name, milliseconds(timeout)}, timeout + replyTimeout_);
}

bool Ikev2RelayDaemon::isEstablished(const std::string& name) {
    auto result = call(ipc::selector::ikev2IsEstablished, {name}, replyTimeout_);
    const auto* value = std::get_if<ipc::Argument>(&result);
    const auto* established = value ? std::get_if<bool>(value) : nullptr;
    return established && *established;
}

std::optional<std::string> Ikev2RelayDaemon::watch(EventHandler handler) {
    {
        std::lock_guard lock(mutex_);
        handler_ = std::move(handler);
    }
    return errorCall(ipc::selector::ikev2Watch, {}, replyTimeout_);
}

void Ikev2RelayDaemon::stopWatching() {
    std::lock_guard lock(mutex_);
    handler_ = nullptr;
}

void Ikev2RelayDaemon::tunnelDidChange(const std::string& name, bool up) {
    EventHandler handler;
    {
        std::lock_guard lock(mutex_);
        handler = handler_;
    }
    if (handler) handler(name, up);
}

}  // namespace hv::vpncore
