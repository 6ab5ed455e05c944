#include "helper/Ikev2Relay.h"

#include <thread>

#include "helper/Command.h"
#include "log/Log.h"
#include "log/LogScrubber.h"

namespace hv::helper {

Ikev2Relay::Ikev2Relay(Options options)
    : options_(std::move(options)), leakProtection_(options_.leakProtection) {}

Ikev2Relay::~Ikev2Relay() {
    if (options_.daemon) options_.daemon->stopWatching();
}

std::optional<std::string> Ikev2Relay::refuse(const std::string& what) {
    HV_LOG_ERROR(obfuscateSensitiveData("IKEv2 relay: refused " + what));
    return "refused: " + what;
}

std::optional<std::string> Ikev2Relay::checkCall(const std::string& name, std::uint64_t timeoutMs) {
    if (name != ipc::ikev2TunnelName) return refuse("a tunnel name of the client's choosing");
    if (timeoutMs == 0 || timeoutMs > ipc::ikev2MaximumTimeoutMs) return refuse("a time-out out of range");
    return std::nullopt;
}

bool Ikev2Relay::inBackground(const Reply& reply, std::function<void()> work) {
    if (calls_.fetch_add(1) >= options_.maximumCalls) {
        calls_.fetch_sub(1);
        reply(refuse("a call while too many are in progress"));
        return false;
    }
    std::thread([self = shared_from_this(), work = std::move(work)] {
        work();
        self->calls_.fetch_sub(1);
    }).detach();
    return true;
}

std::optional<std::string> Ikev2Relay::ensureWatching() {
    // One watch at a time: calls made at once must not start the daemon's watching twice.
    std::lock_guard starting(watchStart_);
    {
        std::lock_guard lock(mutex_);
        if (watching_) return std::nullopt;
    }
    std::weak_ptr<Ikev2Relay> weak = weak_from_this();
    auto failed = options_.daemon->watch([weak](const std::string& name, bool up) {
        const auto self = weak.lock();
        if (!self || name != ipc::ikev2TunnelName) return;
        if (!up && self->options_.dns) {
            // The tunnel's name servers cannot be reached any more; off the daemon's thread, which the check
            // of the tunnel's state calls into.
            std::thread([self] { self->restoreNameServers(true); }).detach();
        }
        if (const auto proxy = self->options_.reports ? self->options_.reports() : nullptr) {
            proxy->ikev2TunnelDidChange(name, up);
        }
    });
    std::lock_guard lock(mutex_);
    watching_ = !failed;
    return failed;
}

void Ikev2Relay::probe(Reply reply) {
    inBackground(reply, [this, reply] { reply(options_.daemon->probe()); });
}

void Ikev2Relay::load(const std::string& tunnelData, Reply reply) {
    auto decoded = ipc::decodeIkev2Tunnel(tunnelData);
    if (const auto* error = std::get_if<std::string>(&decoded)) return reply(refuse("a tunnel: " + *error));
    inBackground(reply, [this, reply, tunnel = std::get<Ikev2Tunnel>(std::move(decoded))] {
        if (auto failed = ensureWatching()) return reply("cannot watch the IPsec daemon: " + *failed);
        auto failed = options_.daemon->load(tunnel);
        if (!failed) {
            std::lock_guard lock(mutex_);
            switches_ = Switches{tunnel.serverAddress, tunnel.includeAllNetworks, tunnel.excludeLocalNetworks,
                                 tunnel.mtu};
        }
        reply(failed);
    });
}

void Ikev2Relay::initiate(const std::string& name, std::uint64_t timeoutMs, Reply reply) {
    if (auto refused = checkCall(name, timeoutMs)) return reply(refused);
    inBackground(reply, [this, reply, name, timeoutMs] {
        std::optional<Switches> switches;
        std::uint64_t initiation = 0;
        {
            std::lock_guard lock(mutex_);
            switches = switches_;
            initiation = ++initiations_;
        }
        if (!switches) return reply(std::string("no tunnel is loaded"));
        // In place before the tunnel comes up, so nothing leaves beside it meanwhile; the server stays
        // reachable for the key exchange.
        if (switches->includeAllNetworks) {
            if (auto failed = leakProtection_.apply(switches->serverAddress, switches->excludeLocalNetworks,
                                                    options_.tunnelDevice)) {
                HV_LOG_ERROR("IKEv2 relay: leak protection: " + *failed);
                return reply("leak protection could not be put in place: " + *failed);
            }
        }
        auto failed = options_.daemon->initiate(name, std::chrono::milliseconds(timeoutMs));
        if (failed) {
            // The late end of an attempt stopped meanwhile leaves the rules of a newer one alone.
            bool latest = false;
            {
                std::lock_guard lock(mutex_);
                latest = initiation == initiations_;
            }
            if (switches->includeAllNetworks && latest) leakProtection_.remove();
            return reply(failed);
        }
        applyNameServers(initiation);
        if (switches->mtu) {
            // A machine's charon on the kernel's IPsec makes no tunnel device: the tunnel's packets take the
            // MTU of the path they leave by, as the machine's other IPsec tunnels do.
            const auto device =
                Command(options_.tools.ip, {"link", "show", "dev", options_.tunnelDevice}).run();
            if (!device || !device->succeeded()) {
                HV_LOG_INFO("IKEv2 relay: the kernel's IPsec carries the tunnel (no " +
                            options_.tunnelDevice + "): its MTU is the path's");
            } else {
                const auto result = Command(options_.tools.ip, {"link", "set", "dev", options_.tunnelDevice,
                                                                "mtu", std::to_string(*switches->mtu)})
                                        .run();
                if (!result || !result->succeeded()) HV_LOG_ERROR("IKEv2 relay: cannot set the tunnel's MTU");
            }
        }
        reply(std::nullopt);
    });
}

void Ikev2Relay::terminate(const std::string& name, std::uint64_t timeoutMs, Reply reply) {
    if (auto refused = checkCall(name, timeoutMs)) return reply(refused);
    inBackground(reply, [this, reply, name, timeoutMs] {
        {
            std::lock_guard lock(mutex_);
            switches_.reset();
        }
        auto failed = options_.daemon->terminate(name, std::chrono::milliseconds(timeoutMs));
        restoreNameServers(false);
        leakProtection_.remove();
        reply(failed);
    });
}

void Ikev2Relay::stop() {
    bool loaded = false;
    {
        std::lock_guard lock(mutex_);
        loaded = switches_.has_value();
        switches_.reset();
    }
    if (loaded) {
        HV_LOG_INFO("IKEv2 relay: the helper ends: the tunnel goes down");
        options_.daemon->terminate(ipc::ikev2TunnelName, std::chrono::seconds(5));
    }
    restoreNameServers(false);
    if (loaded) leakProtection_.remove();
}

void Ikev2Relay::applyNameServers(std::uint64_t initiation) {
    if (!options_.dns || !options_.pushedNameServers) return;
    const auto servers = options_.pushedNameServers();
    if (!servers || servers->empty()) return;
    std::lock_guard dns(dnsMutex_);
    {
        // A stop since (it cleared the switches) or a newer attempt: this tunnel's servers are not wanted.
        std::lock_guard lock(mutex_);
        if (!switches_ || initiation != initiations_) return;
    }
    // What an earlier tunnel left saved comes back first, so the saved settings stay the user's own.
    options_.dns->restoreDNS();
    nameServersApplied_ = options_.dns->updateDNS(*servers, {}, options_.tunnelDevice, false);
    if (nameServersApplied_) {
        HV_LOG_INFO("IKEv2 relay: the tunnel's name servers are in place (" +
                    std::to_string(servers->size()) + ")");
    }
}

void Ikev2Relay::restoreNameServers(bool unlessUp) {
    if (!options_.dns) return;
    std::lock_guard dns(dnsMutex_);
    if (!nameServersApplied_) return;
    if (unlessUp && options_.daemon->isEstablished(ipc::ikev2TunnelName)) return;
    // Only while they are still this tunnel's: a WireGuard start since has put back the user's settings
    // and saved them anew.
    options_.dns->restoreOwnDNS();
    nameServersApplied_ = false;
}

void Ikev2Relay::isEstablished(const std::string& name, std::function<void(bool)> reply) {
    if (checkCall(name, 1)) return reply(false);
    const Reply refused = [reply](std::optional<std::string>) { reply(false); };
    inBackground(refused, [this, reply, name] { reply(options_.daemon->isEstablished(name)); });
}

void Ikev2Relay::watch(Reply reply) {
    inBackground(reply, [this, reply] { reply(ensureWatching()); });
}

}  // namespace hv::helper
