#include "platform/systemvpn/SystemVpnConfiguration.h"

#include <system_error>

#include "platform/AtomicFile.h"
#include "platform/NotificationCenter.h"
#include "platform/XdgPaths.h"
#include "platform/secret/SecretStore.h"

namespace hv {

// Lets work finished on the daemon's threads find the configuration, or learn that it is gone.
struct SystemVpnConfiguration::Shared {
    SystemVpnConfiguration* self;
};

namespace {
// A dead-peer check after 10 s without traffic from the server: with the helper's charon's retransmits, a
// server that stopped answering is found in about half a minute, as a desktop user expects.
constexpr int kDpdDelaySeconds = 10;

SystemVpnError error(std::string text) {
    return SystemVpnError{std::move(text)};
}
}  // namespace

std::optional<SystemVpnError> SystemVpnConnection::startVPNTunnel() {
    return owner_.start(false);
}

void SystemVpnConnection::stopVPNTunnel() {
    owner_.stop();
}

SystemVpnConfiguration::SystemVpnConfiguration(Options options)
    : options_(std::move(options)),
      queue_(options_.queue ? *options_.queue : MainQueue::shared()),
      connection_(*this),
      shared_(std::make_shared<Shared>(Shared{this})) {
    if (options_.profilePath.empty()) options_.profilePath = xdg::appConfigDir() / "ikev2-profile.json";
    auto& center = options_.workspaceCenter ? *options_.workspaceCenter : NotificationCenter::defaultCenter();
    // Sleep is announced on the main queue; one posted from elsewhere is handled there.
    const auto onQueue = [this](void (SystemVpnConfiguration::*handler)()) {
        return [this, handler, weak = std::weak_ptr<Shared>(shared_)](const Notification&) {
            if (queue_.isCurrent()) return (this->*handler)();
            queue_.post([weak, handler] {
                if (const auto s = weak.lock()) (s->self->*handler)();
            });
        };
    };
    willSleepToken_ =
        center.addObserver(willSleepNotification, onQueue(&SystemVpnConfiguration::systemWillSleep));
    didWakeToken_ = center.addObserver(didWakeNotification, onQueue(&SystemVpnConfiguration::systemDidWake));
}

SystemVpnConfiguration::~SystemVpnConfiguration() {
    willSleepToken_.reset();
    didWakeToken_.reset();
    shared_.reset();
    if (onDemandTimer_) onDemandTimer_->invalidate();
    // After the daemon's calls still queued: a watch among them must not outlast the configuration.
    if (options_.daemon) control_.async([daemon = options_.daemon] { daemon->stopWatching(); });
}

IpsecDaemon::EventHandler SystemVpnConfiguration::eventHandler() {
    return [&queue = queue_, weak = std::weak_ptr<Shared>(shared_)](const std::string& name, bool up) {
        queue.post([weak, name, up] {
            if (const auto s = weak.lock()) s->self->daemonEvent(name, up);
        });
    };
}

void SystemVpnConfiguration::complete(Completion completion, std::optional<SystemVpnError> result) {
    if (!completion) return;
    queue_.post([completion = std::move(completion), result = std::move(result)] { completion(result); });
}

void SystemVpnConfiguration::setStatus(SystemVpnStatus status) {
    if (status == connection_.status_) return;
    connection_.status_ = status;
    if (status == SystemVpnStatus::connected) {
        connection_.connectedDate_ = queue_.clock().now();
    } else if (status == SystemVpnStatus::disconnected || status == SystemVpnStatus::invalid) {
        connection_.connectedDate_.reset();
    }
    NotificationCenter::defaultCenter().post(statusDidChangeNotification, &connection_);
}

bool SystemVpnConfiguration::onDemandActive() const {
    return saved_ && saved_->enabled && saved_->onDemandEnabled && !stopRequested_;
}

void SystemVpnConfiguration::loadFromPreferences(Completion completion) {
    std::string text;
    if (const auto ec = readFile(options_.profilePath, text);
        ec && ec != std::errc::no_such_file_or_directory) {
        complete(std::move(completion), error("The VPN profile cannot be read: " + ec.message()));
        return;
    }
    saved_.reset();
    if (!text.empty()) saved_ = systemVpnProfileFromJson(nlohmann::json::parse(text, nullptr, false));
    profile_ = saved_.value_or(SystemVpnProfile{});
    if (connection_.status_ != SystemVpnStatus::invalid || !saved_ || !options_.daemon) {
        if (!saved_ && connection_.status_ == SystemVpnStatus::disconnected)
            setStatus(SystemVpnStatus::invalid);
        complete(std::move(completion), std::nullopt);
        return;
    }
    // First load of a stored profile: the tunnel may still be up from an earlier run.
    control_.async([&queue = queue_, weak = std::weak_ptr<Shared>(shared_), daemon = options_.daemon,
                    watching = watching_, handler = eventHandler(),
                    completion = std::move(completion)]() mutable {
        const bool established = daemon->isEstablished(tunnelName);
        // A tunnel up from an earlier run: its way down is heard.
        const bool watched = established && !watching && !daemon->watch(std::move(handler));
        queue.post([weak, established, watched, completion = std::move(completion)] {
            const auto shared = weak.lock();
            if (!shared) return;
            auto& self = *shared->self;
            if (watched) self.watching_ = true;
            if (self.connection_.status_ == SystemVpnStatus::invalid && self.saved_) {
                self.setStatus(established ? SystemVpnStatus::connected : SystemVpnStatus::disconnected);
                if (!established) self.scheduleOnDemand();
            }
            if (completion) completion(std::nullopt);
        });
    });
}

void SystemVpnConfiguration::saveToPreferences(Completion completion) {
    if (!profile_.protocolConfiguration) {
        complete(std::move(completion), error("The VPN profile has no protocol configuration."));
        return;
    }
    // No secret is in the profile, but the user's VPN set-up is nobody else's business.
    if (const auto ec = writeFileAtomically(options_.profilePath, toJson(profile_).dump(2) + "\n", 0600)) {
        complete(std::move(completion), error("The VPN profile cannot be saved: " + ec.message()));
        return;
    }
    saved_ = profile_;
    if (connection_.status_ == SystemVpnStatus::invalid) setStatus(SystemVpnStatus::disconnected);
    if (!onDemandActive() && onDemandTimer_) onDemandTimer_->invalidate();
    complete(std::move(completion), std::nullopt);
}

void SystemVpnConfiguration::removeFromPreferences(Completion completion) {
    std::error_code ec;
    std::filesystem::remove(options_.profilePath, ec);
    if (ec) {
        complete(std::move(completion), error("The VPN profile cannot be removed: " + ec.message()));
        return;
    }
    saved_.reset();
    profile_ = SystemVpnProfile{};
    stop();
    if (connection_.status_ == SystemVpnStatus::disconnected) setStatus(SystemVpnStatus::invalid);
    complete(std::move(completion), std::nullopt);
}

std::optional<SystemVpnError> SystemVpnConfiguration::start(bool onDemand) {
    connection_.startError_.reset();
    if (!saved_ || !saved_->enabled || !saved_->protocolConfiguration) {
        return error("The VPN profile is not installed or not enabled.");
    }
    if (!options_.daemon) return error("No IPsec daemon is configured.");
    const auto status = connection_.status_;
    if (status == SystemVpnStatus::connecting || status == SystemVpnStatus::connected) return std::nullopt;
    const auto& settings = *saved_->protocolConfiguration;
    const auto credential = SecretStore::shared().resolve(settings.passwordReference);
    if (!credential || !isValidUtf8(credential->secret)) return error("The VPN credential cannot be read.");

    if (onDemandTimer_) onDemandTimer_->invalidate();
    stopRequested_ = false;
    const std::uint64_t attempt = ++attempt_;
    current_->store(attempt);
    setStatus(SystemVpnStatus::connecting);

    Ikev2Tunnel tunnel;
    tunnel.name = tunnelName;
    tunnel.serverAddress = settings.serverAddress;
    tunnel.remoteIdentifier = settings.remoteIdentifier;
    tunnel.localIdentifier = settings.localIdentifier;
    tunnel.eapIdentity = settings.username;
    tunnel.eapSecret = credential->secret;
    tunnel.ikeProposal = options_.ikeProposal;
    tunnel.espProposal = options_.espProposal;
    tunnel.dpdDelaySeconds = kDpdDelaySeconds;
    tunnel.includeAllNetworks = settings.includeAllNetworks.value_or(false);
    tunnel.excludeLocalNetworks = settings.excludeLocalNetworks.value_or(false);
    if (settings.mtu) tunnel.mtu = static_cast<int>(*settings.mtu);
    (void)onDemand;
    // The daemon may take its time to answer (a helper that restarts, or hangs): every call to it waits on
    // the control queue, the attempt connecting meanwhile.
    control_.async([&queue = queue_, weak = std::weak_ptr<Shared>(shared_), attempt,
                    tunnel = std::move(tunnel), daemon = options_.daemon, timeout = options_.initiateTimeout,
                    current = current_, exchange = exchange_, watching = watching_,
                    handler = eventHandler()]() mutable {
        // One answer for the attempt, also telling whether its watch took.
        bool watched = false;
        const auto ended = [&](std::optional<std::string> failed, bool refused = false) {
            queue.post([weak, attempt, failed = std::move(failed), refused, watched] {
                if (const auto s = weak.lock()) s->self->attemptEnded(attempt, failed, refused, watched);
            });
        };
        if (auto unreachable = daemon->probe())
            return ended("The IPsec daemon does not answer: " + *unreachable, true);
        if (current->load() != attempt) return ended("stopped before the exchange began");
        if (!watching) {
            if (auto failed = daemon->watch(std::move(handler)))
                return ended("The IPsec daemon does not report events: " + *failed, true);
            watched = true;
        }
        {
            // Waits for an abort of an earlier exchange still on its way: it must not end this one.
            std::lock_guard lock(exchange->mutex);
            exchange->attempt = attempt;
            exchange->begun = attempt;
        }
        // Stopped before the exchange began: the stop did not wait for it, so it must not begin.
        if (current->load() != attempt) {
            std::lock_guard lock(exchange->mutex);
            exchange->attempt = 0;
            return ended("stopped before the exchange began");
        }
        auto failed = daemon->load(tunnel);
        // Stopped while the tunnel was loaded: the stop's terminate may have found nothing to end yet, so
        // the exchange must not begin after it.
        if (!failed && current->load() != attempt) failed = "stopped before the exchange began";
        if (!failed) failed = daemon->initiate(tunnel.name, timeout);
        {
            std::lock_guard lock(exchange->mutex);
            exchange->attempt = 0;
        }
        ended(failed);
    });
    return std::nullopt;
}

void SystemVpnConfiguration::attemptEnded(std::uint64_t attempt, const std::optional<std::string>& failed,
                                          bool refused, bool watched) {
    if (watched) watching_ = true;
    if (attempt != attempt_ || stopRequested_) return;
    if (!failed) {
        setStatus(SystemVpnStatus::connected);
        return;
    }
    if (connection_.status_ != SystemVpnStatus::connecting) return;
    if (refused) connection_.startError_ = error(*failed);
    wentDown();
}

void SystemVpnConfiguration::daemonEvent(const std::string& name, bool up) {
    if (name != tunnelName || stopRequested_) return;
    const auto status = connection_.status_;
    if (up) {
        if (status == SystemVpnStatus::connecting) setStatus(SystemVpnStatus::connected);
        return;
    }
    if (status == SystemVpnStatus::connected || status == SystemVpnStatus::reasserting) wentDown();
}

void SystemVpnConfiguration::wentDown() {
    setStatus(SystemVpnStatus::disconnected);
    scheduleOnDemand();
}

bool SystemVpnConfiguration::heldDownBySleep() const {
    return asleep_ && saved_ && saved_->protocolConfiguration &&
           saved_->protocolConfiguration->disconnectOnSleep;
}

void SystemVpnConfiguration::systemWillSleep() {
    if (asleep_) return;
    asleep_ = true;
    if (!heldDownBySleep()) return;
    if (onDemandTimer_) onDemandTimer_->invalidate();
    const auto status = connection_.status_;
    if (status == SystemVpnStatus::connecting || status == SystemVpnStatus::connected ||
        status == SystemVpnStatus::reasserting) {
        takeDown();
    }
}

void SystemVpnConfiguration::systemDidWake() {
    if (!asleep_) return;
    asleep_ = false;
    if (connection_.status_ == SystemVpnStatus::disconnected) scheduleOnDemand();
}

void SystemVpnConfiguration::scheduleOnDemand() {
    if (!onDemandActive() || heldDownBySleep()) return;
    if (onDemandTimer_) onDemandTimer_->invalidate();
    std::weak_ptr<Shared> weak = shared_;
    onDemandTimer_ = Timer::scheduled(queue_, options_.onDemandRetryInterval, false, [weak](Timer&) {
        const auto shared = weak.lock();
        if (!shared) return;
        auto& self = *shared->self;
        if (!self.onDemandActive() || self.heldDownBySleep() ||
            self.connection_.status_ != SystemVpnStatus::disconnected) {
            return;
        }
        // A failed re-initiation is tried again after the same interval while on-demand stays on.
        if (self.start(true)) self.scheduleOnDemand();
    });
}

void SystemVpnConfiguration::stop() {
    stopRequested_ = true;
    takeDown();
}

void SystemVpnConfiguration::takeDown() {
    if (onDemandTimer_) onDemandTimer_->invalidate();
    if (!options_.daemon) return;
    const auto status = connection_.status_;
    const std::uint64_t exchanging = attempt_;
    const std::uint64_t attempt = ++attempt_;
    current_->store(attempt);
    // An attempt still asking whether the daemon answers has loaded nothing and now never does: it ends here,
    // without waiting for the daemon's answers.
    const bool endsNow = status == SystemVpnStatus::connecting && exchange_->begun.load() != exchanging;
    if (status == SystemVpnStatus::connecting && !endsNow) {
        // The control queue is blocked in the attempt: end it from the side, unless its exchange is over
        // (or never begins) by the time the abort runs, when a newer attempt's may be running.
        aborter_.async([daemon = options_.daemon, exchange = exchange_, exchanging] {
            std::lock_guard lock(exchange->mutex);
            if (exchange->attempt != exchanging) return;
            daemon->terminate(tunnelName, std::chrono::seconds(5));
        });
    }
    // Nothing of an attempt that ends now needs taking down: it goes straight to disconnected.
    const bool running =
        !endsNow && (status == SystemVpnStatus::connecting || status == SystemVpnStatus::connected ||
                     status == SystemVpnStatus::reasserting);
    if (running) setStatus(SystemVpnStatus::disconnecting);
    // Also what an earlier attempt left loaded goes.
    control_.async(
        [&queue = queue_, weak = std::weak_ptr<Shared>(shared_), attempt, running, daemon = options_.daemon] {
            daemon->terminate(tunnelName, std::chrono::seconds(5));
            if (!running) return;
            queue.post([weak, attempt] {
                const auto shared = weak.lock();
                if (shared && attempt == shared->self->attempt_) shared->self->tookDown();
            });
        });
    if (endsNow) tookDown();
}

void SystemVpnConfiguration::tookDown() {
    setStatus(saved_ ? SystemVpnStatus::disconnected : SystemVpnStatus::invalid);
    // Taken down for sleep, and awake again already.
    scheduleOnDemand();
}

}  // namespace hv
