// The connect road under random interleavings: the real connection manager, VPN core, both tunnel managers,
// the system VPN configuration and the helper callback object on virtual time, with scripted peers (probe
// answers and silences, key registrations answered late, failing or malformed, a helper that reports in the
// order a real one does, an IKEv2 server that accepts, refuses or stays silent). Random sequences of user
// actions and peer events run, and after every step the invariants below are checked; a failing sequence is
// shrunk and printed with its seed (RC_PARAMS="seed=..." runs it again).
#include <rapidcheck.h>
#include <rapidcheck/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <sstream>
#include <thread>

#include "connection/manager/ManagerFixture.h"
#include "foundation/AppNotificationName.h"
#include "platform/http/HttpSession.h"
#include "platform/systemvpn/SystemVpnConfiguration.h"

namespace hv::connection {
namespace {

using namespace std::chrono_literals;
using vpncore::VpnConnectionStatus;

// Sent in a valid registration answer only; the malformed answer and the failures in
// answerRegistration carry no key.
const std::string kServerKey = "HIgo9xNzJMWLKASShiTqIybxZ0U3wGLiUeJ1PKf8ykw=";

// One step of a sequence: a user action or a peer's event.
enum class Op {
    connectServer,  // the user connects to one server (arg: which)
    connectList,    // the user connects to a location of arg + 1 servers
    disconnect,     // the user stops
    selectWireguard,
    selectIkev2,
    probeAnswers,    // a waiting IKEv2 probe answers (arg: which)
    addKeyAnswers,   // the oldest key registration is answered (arg: valid, transport error, malformed, 500)
    helperReports,   // the helper's next report arrives
    handshake,       // the helper's starting tunnel completes its handshake
    handshakeFails,  // ... or gives up
    tunnelDies,
    tunnelRevives,
    tunnelKilled,  // the tunnel's device vanished
    ikeAccepts,    // the IKEv2 server answers (now and from now on) with success
    ikeRefuses,    // ... with a refusal
    ikeSilent,     // ... not at all
    ikeDrops,      // the IKEv2 server drops an established tunnel
    wait,          // time passes (arg: 0.3 s, 1 s, 4 s, 16 s)
    peersAnswer,   // every peer answers what it holds, until nothing is left
};

// The argument is always 0 to 3, and each operation reduces it to the range it needs or ignores
// it. Any pair is therefore a valid step, which lets shrinking change either part freely.
struct Step {
    Op op = Op::wait;
    int arg = 0;
};

// The switch has no default, so a compiler with that warning on points at an enumerator added
// without a name.
const char* name(Op op) {
    switch (op) {
        case Op::connectServer:
            return "connectServer";
        case Op::connectList:
            return "connectList";
        case Op::disconnect:
            return "disconnect";
        case Op::selectWireguard:
            return "selectWireguard";
        case Op::selectIkev2:
            return "selectIkev2";
        case Op::probeAnswers:
            return "probeAnswers";
        case Op::addKeyAnswers:
            return "addKeyAnswers";
        case Op::helperReports:
            return "helperReports";
        case Op::handshake:
            return "handshake";
        case Op::handshakeFails:
            return "handshakeFails";
        case Op::tunnelDies:
            return "tunnelDies";
        case Op::tunnelRevives:
            return "tunnelRevives";
        case Op::tunnelKilled:
            return "tunnelKilled";
        case Op::ikeAccepts:
            return "ikeAccepts";
        case Op::ikeRefuses:
            return "ikeRefuses";
        case Op::ikeSilent:
            return "ikeSilent";
        case Op::ikeDrops:
            return "ikeDrops";
        case Op::wait:
            return "wait";
        case Op::peersAnswer:
            return "peersAnswer";
    }
    return "?";
}

// RapidCheck finds this overload by argument-dependent lookup when it prints a failing sequence;
// World::fail uses it as well, so both write steps alike.
void showValue(const Step& step, std::ostream& os) {
    os << name(step.op) << "(" << step.arg << ")";
}

// The weights add up to 86, so a helper report comes in about one step of six (14 of 86). It has
// the largest share because one stop can queue three reports and each step delivers only one.
// Tunnel losses have weight 1, since they do nothing unless a tunnel is up.
rc::Gen<Step> genStep() {
    return rc::gen::apply(
        [](Op op, int arg) {
            return Step{op, arg};
        },
        rc::gen::weightedElement<Op>({{8, Op::connectServer},
                                      {6, Op::connectList},
                                      {8, Op::disconnect},
                                      {3, Op::selectWireguard},
                                      {3, Op::selectIkev2},
                                      {6, Op::probeAnswers},
                                      {8, Op::addKeyAnswers},
                                      {14, Op::helperReports},
                                      {5, Op::handshake},
                                      {2, Op::handshakeFails},
                                      {1, Op::tunnelDies},
                                      {1, Op::tunnelRevives},
                                      {1, Op::tunnelKilled},
                                      {3, Op::ikeAccepts},
                                      {2, Op::ikeRefuses},
                                      {2, Op::ikeSilent},
                                      {1, Op::ikeDrops},
                                      {10, Op::wait},
                                      {2, Op::peersAnswer}}),
        rc::gen::inRange(0, 4));
}

bool busy(VpnConnectionStatus status) {
    return status == VpnConnectionStatus::connecting || status == VpnConnectionStatus::disconnecting;
}

// Invalid counts as down beside disconnected, so checks that compare manager and core do not tell
// these two apart.
bool down(VpnConnectionStatus status) {
    return status == VpnConnectionStatus::disconnected || status == VpnConnectionStatus::invalid;
}

// The system VPN configuration's queue: the main queue, counting what its daemon worker threads post, so a
// step can wait until every answer of the daemon has arrived. A post is counted once its task is in the loop:
// counted before, a step could see the count complete, find nothing to run and end while the answer was still
// on its way (the step then ended with the tunnel "connecting" and its answer unread).
class CountingQueue final : public MainQueue {
  public:
    explicit CountingQueue(RunLoop& loop) : loop_(loop) {}
    ~CountingQueue() override { retire(); }
    void post(Task task) override {
        // Only posts from other threads are counted. What the main thread posts to itself is run
        // by drain and needs no waiting for.
        const bool foreign = std::this_thread::get_id() != main_;
        loop_.post(std::move(task));
        if (foreign) ++foreignPosts;
    }
    void postAfter(Duration delay, Task task) override { loop_.postAfter(delay, std::move(task)); }
    bool isCurrent() const override { return std::this_thread::get_id() == main_; }
    const Clock& clock() const override { return loop_.clock(); }

    // Written by the daemon's workers and read by World::settle, which compares it with
    // expectedIkePosts_.
    std::atomic<int> foreignPosts{0};

  private:
    RunLoop& loop_;
    // Taken at construction, so the queue has to be made on the thread that runs the loop.
    const std::thread::id main_ = std::this_thread::get_id();
};

// An IPsec daemon for a server that accepts, refuses or stays silent; a silent exchange ends when the tunnel
// is terminated or the server answers after all.
class ScriptedDaemon final : public IpsecDaemon {
  public:
    enum class Mode { accepts, refuses, silent };

    std::optional<std::string> probe() override { return std::nullopt; }
    std::optional<std::string> load(const Ikev2Tunnel&) override { return std::nullopt; }
    // Blocks the calling worker while the server is silent. The timeout argument is ignored: only
    // terminate or a change of mode ends the wait, so real time plays no part in the outcome.
    std::optional<std::string> initiate(const std::string&, Duration) override {
        std::unique_lock lock(mutex_);
        if (mode_ == Mode::silent) {
            held_ = true;
            // Waits for the count to move on from the value seen here, for example from 2 to 3,
            // and not for held_ to fall. A release is thus noticed even if held_ were raised again
            // before this thread wakes.
            const auto release = releases_;
            changed_.wait(lock, [&] { return releases_ != release; });
        }
        // Evaluated after the wait, so a released exchange follows the mode of that moment:
        // accepts establishes the tunnel, refuses fails. A terminated exchange fails whatever the
        // mode is, and clears the flag so the next one starts afresh.
        if (terminatedWhileHeld_ || mode_ != Mode::accepts) {
            terminatedWhileHeld_ = false;
            return std::string("no answer from the server");
        }
        established_ = true;
        return std::nullopt;
    }
    std::optional<std::string> terminate(const std::string&, Duration) override {
        std::lock_guard lock(mutex_);
        established_ = false;
        // The flag is raised only for an exchange that is really held; set without one, it would
        // make the next initiate fail for no reason.
        if (held_) {
            terminatedWhileHeld_ = true;
            release();
        }
        return std::nullopt;
    }
    bool isEstablished(const std::string&) override {
        std::lock_guard lock(mutex_);
        return established_;
    }
    std::optional<std::string> watch(EventHandler handler) override {
        std::lock_guard lock(mutex_);
        handler_ = std::move(handler);
        return std::nullopt;
    }
    void stopWatching() override {}

    void setMode(Mode mode) {
        std::lock_guard lock(mutex_);
        mode_ = mode;
        // A server that starts to answer also answers the exchange already waiting. Switching to
        // silent leaves a held exchange held.
        if (held_ && mode != Mode::silent) release();
    }
    // Read by settle, which expects one answer fewer while an exchange is held.
    bool held() {
        std::lock_guard lock(mutex_);
        return held_;
    }
    // The server drops an established tunnel (reported as the daemon would, from its own thread's view).
    void drop() {
        // The handler is copied under the lock and called without it. The mutex is not recursive,
        // so a handler that asked the daemon anything would otherwise block on itself.
        EventHandler handler;
        {
            std::lock_guard lock(mutex_);
            if (!established_) return;
            established_ = false;
            handler = handler_;
        }
        if (handler) handler(SystemVpnConfiguration::tunnelName, false);
    }

  private:
    // The held exchange owes its answer from now on, however long its thread takes to wake.
    void release() {
        // The caller holds mutex_. held_ falls here and not when the worker wakes; otherwise
        // settle could run in between, still allow for a silent exchange and return before its
        // answer.
        held_ = false;
        ++releases_;
        changed_.notify_all();
    }

    // Guards all the fields below, which the test thread and the daemon's workers share.
    std::mutex mutex_;
    std::condition_variable changed_;
    Mode mode_ = Mode::accepts;
    bool held_ = false;
    bool terminatedWhileHeld_ = false;
    int releases_ = 0;
    bool established_ = false;
    EventHandler handler_;
};

// Declared ahead because the helper and the core wrapper report to the world that owns them; their
// methods that call it are defined after it.
class World;

// The helper as the application sees it: it takes starts and stops and reports back in the order the real
// helper does, one report per step that lets it speak.
class HelperPeer final : public ConnectionHelper {
  public:
    // Dead covers two cases, a handshake that never completed and a tunnel lost after it was up.
    // diedAfterUp_ tells them apart, as only the second can revive.
    enum class State { disconnected, connecting, connected, dead };
    explicit HelperPeer(World& world) : world_(world) {}

    void status(std::function<void(bool)> completion) override { completion(true); }
    void startVpn(const std::string& settingsData) override;
    void stopVpn() override {
        // With no tunnel there is nothing to take down, so the stop is confirmed by vpnStopped
        // alone.
        if (state_ == State::disconnected) {
            report("vpnStopped", [](HelperToolCallback& c) { c.vpnStopped(); });
            return;
        }
        // Remembered before the state is overwritten. A stop during a start queues three reports,
        // and the failed start comes last, after vpnStopped, when the user may already have asked
        // for a new connection.
        const bool starting = state_ == State::connecting;
        // The helper's own state changes at once while its reports wait in the queue. The
        // application's view can therefore lag behind by several steps, which is the situation
        // this test is after.
        state_ = State::disconnected;
        diedAfterUp_ = false;
        report("vpnStopping", [](HelperToolCallback& c) { c.vpnStopping(); });
        report("vpnStopped", [](HelperToolCallback& c) { c.vpnStopped(); });
        if (starting) {
            report("vpnStarted(stopped while starting)",
                   [](HelperToolCallback& c) { c.vpnStartedWithFailReason("stopped while starting"); });
        }
    }
    void setKillSwitch(bool, const std::vector<std::string>&) override {}
    void tunnelStatus(std::function<void(std::optional<std::string>)> completion) override {
        completion(std::nullopt);
    }

    // Does nothing unless a start is pending, so random steps and peersAnswer may call it at any
    // time.
    void handshake(bool completes) {
        if (state_ != State::connecting) return;
        if (completes) {
            state_ = State::connected;
            report("vpnStarted", [](HelperToolCallback& c) { c.vpnStartedWithFailReason(std::nullopt); });
        } else {
            // After a failed handshake the helper still holds the tunnel: ownsTunnel stays true
            // until a stop or a kill, and a new start is turned down.
            state_ = State::dead;
            report("vpnStarted(no handshake)",
                   [](HelperToolCallback& c) { c.vpnStartedWithFailReason("no handshake"); });
        }
    }
    void dies() {
        if (state_ != State::connected) return;
        state_ = State::dead;
        diedAfterUp_ = true;
        report("vpnTunnelDead", [](HelperToolCallback& c) { c.vpnTunnelDead(); });
    }
    void revives() {
        // A tunnel whose handshake failed was never up and cannot revive; after a stop or a kill
        // the flag is false again.
        if (state_ != State::dead || !diedAfterUp_) return;
        state_ = State::connected;
        report("vpnTunnelRevived", [](HelperToolCallback& c) { c.vpnTunnelRevived(); });
    }
    // Ends in disconnected like a stop, but the second report is vpnTunnelKilled instead of
    // vpnStopped. A tunnel that is still connecting is left alone.
    void killed() {
        if (state_ != State::connected && state_ != State::dead) return;
        state_ = State::disconnected;
        diedAfterUp_ = false;
        report("vpnStopping", [](HelperToolCallback& c) { c.vpnStopping(); });
        report("vpnTunnelKilled", [](HelperToolCallback& c) { c.vpnTunnelKilled(); });
    }
    // The next report reaches the application's callback object.
    bool deliver(HelperToolCallback& callback) {
        if (reports_.empty()) return false;
        // Taken out of the queue before it is sent, because the callback can lead to startVpn or
        // stopVpn, which append new reports.
        auto next = std::move(reports_.front());
        reports_.pop_front();
        next.second(callback);
        return true;
    }

    State state() const { return state_; }
    bool ownsTunnel() const { return state_ != State::disconnected; }
    // A connecting helper still owes the outcome of its handshake, so it is not quiet even with an
    // empty queue. A dead one is, since nothing more will come by itself.
    bool quiet() const { return reports_.empty() && state_ != State::connecting; }

  private:
    void report(std::string what, std::function<void(HelperToolCallback&)> send) {
        reports_.emplace_back(std::move(what), std::move(send));
    }

    World& world_;
    State state_ = State::disconnected;
    bool diedAfterUp_ = false;
    std::deque<std::pair<std::string, std::function<void(HelperToolCallback&)>>> reports_;
};

// Wraps the real core to see each request's completion.
class ObservedCore final : public VpnCoreControl {
  public:
    ObservedCore(std::unique_ptr<RealVpnCore> core, World& world) : core_(std::move(core)), world_(world) {}

    void setDelegate(vpncore::VpnConnectionDelegate* d) override { core_->setDelegate(d); }
    VpnConnectionStatus vpnStatus() const override { return core_->vpnStatus(); }
    bool isOnDemandEnabled() const override { return core_->isOnDemandEnabled(); }
    bool isProfileInstalled() const override { return core_->isProfileInstalled(); }
    std::shared_ptr<const vpncore::VPNServer> connectedServer() const override {
        return core_->connectedServer();
    }
    bool isDead() const override { return core_->isDead(); }
    void connect(std::shared_ptr<const vpncore::VPNServer> server, vpncore::VPNProtocol protocol,
                 std::optional<std::string> username, std::optional<std::string> passwordReference,
                 std::optional<vpncore::ApiAuth> auth,
                 vpncore::VpnManagerIkev2LeakProtectionConfiguration leakProtection,
                 vpncore::StartCompletion completion) override;
    void disconnect(vpncore::StopCompletion completion) override;
    void vpnStarting() override { core_->vpnStarting(); }
    void vpnStarted(const std::optional<std::string>& reason) override { core_->vpnStarted(reason); }
    void vpnStopping() override { core_->vpnStopping(); }
    void vpnStopped() override { core_->vpnStopped(); }
    void vpnTunnelDead() override { core_->vpnTunnelDead(); }
    void vpnTunnelRevived() override { core_->vpnTunnelRevived(); }
    void followHelperTunnel(const std::string& status) override { core_->followHelperTunnel(status); }

    // Opens the way to the wrapped core for the profile set-up, which World does past the manager.
    vpncore::VpnCore& core() { return core_->core(); }

  private:
    std::unique_ptr<RealVpnCore> core_;
    World& world_;
};

// One run of a sequence: everything is made afresh.
class World {
  public:
    World(const std::filesystem::path& dir, test::AnalyticsCapture& analytics) : analytics_(analytics) {
        // All runs of the property, shrinking included, share one directory and one set of
        // defaults. A profile or protocol left by the previous sequence would make the result
        // depend on what ran before.
        std::filesystem::remove(dir / "ikev2-profile.json");
        analytics_.defaults->set("selectedProtocol", "wireguard");
        settings_ = std::make_unique<Settings>(*analytics_.defaults, center_, loop_.clock(), &loop_.loop());
        settings_->registerDefaults();

        SystemVpnConfiguration::Options options;
        options.profilePath = dir / "ikev2-profile.json";
        options.daemon = daemon_;
        // The daemon's answers must pass through the counting queue, or settle would have nothing
        // to compare with.
        options.queue = &ikeQueue_;
        systemVpn_ = std::make_shared<SystemVpnConfiguration>(options);
        ikeStatusToken_ = NotificationCenter::defaultCenter().addObserver(
            SystemVpnConfiguration::statusDidChangeNotification, &systemVpn_->connection(),
            [this](const Notification&) {
                // Each start and each take-down of a running tunnel ends in one answer from the worker.
                const auto status = systemVpn_->connection().status();
                // Keeps the books for settle: every notified change to connecting or disconnecting
                // adds one answer that a worker has to post.
                if (status == SystemVpnStatus::connecting || status == SystemVpnStatus::disconnecting)
                    ++expectedIkePosts_;
            });

        vpncore::VpnCore::Dependencies core;
        core.systemVpn = systemVpn_;
        // Nothing goes out to a network. The request and its completion wait here until a step
        // answers the oldest one.
        core.sendKeyRegistration = [this](HttpRequest request, HttpSession::Completion completion) {
            registrations_.emplace_back(std::move(request), std::move(completion));
        };
        auto observed =
            std::make_unique<ObservedCore>(std::make_unique<RealVpnCore>(std::make_unique<vpncore::VpnCore>(
                                               ConnectionManager::tokenKeychainService, std::move(core))),
                                           *this);
        // Taken before ownership moves into the manager's dependencies; valid only as long as
        // manager_ lives.
        core_ = observed.get();

        ConnectionManager::Dependencies deps;
        deps.core = std::move(observed);
        deps.helper = helper_;
        deps.settings = settings_.get();
        deps.center = &center_;
        deps.oauthToken = [] { return api::OAuthToken::make("oauth-token", "oauth-secret"); };
        // Every probe is kept in order of creation, so later steps can answer it and connect can
        // tell which ones a request made.
        deps.makeProbe = [this](api::APIProtocol protocol) {
            auto probe = std::make_shared<test::ScriptedPing>(protocol);
            probes_.push_back(probe);
            return probe;
        };
        deps.reportConnectionError = [](const vpncore::ConnectionError&) {};
        // Always picks the first choice; a real random source would keep a sequence from repeating
        // under its seed.
        deps.randomBelow = [](std::uint32_t) { return 0u; };
        manager_ =
            std::make_unique<ConnectionManager>(ConnectionManager::tokenKeychainService, std::move(deps));
        // Gives whatever manager_ holds when asked, which is null once the destructor has reset
        // it.
        callback_->setTargetLookup([this] { return manager_.get(); });
        // Records what an observer of the notification is told, for check to compare with the
        // manager's own status.
        statusToken_ = center_.addObserver(::hv::VPN::statusChanged, [this](const Notification& n) {
            if (const auto it = n.userInfo.find(ConnectionManager::statusKey); it != n.userInfo.end())
                toldStatus_ = std::any_cast<VpnConnectionStatus>(it->second);
        });

        // The set-up step the IKEv2 profile needs, as its screen does it.
        core_->core().loadProfile(nullptr);
        // Runs what the set-up has posted, so the first step starts from a quiet loop.
        settle();
    }

    // A worker held by a silent server would wait in initiate for ever, so the mode is changed
    // first to release it. The manager, which owns the core, goes before this class lets go of the
    // system VPN configuration.
    ~World() {
        daemon_->setMode(ScriptedDaemon::Mode::accepts);
        manager_.reset();
        systemVpn_.reset();
    }

    void run(const Step& step) {
        // Recorded before it is performed, so that a violation message includes the step that
        // caused it and retireRequests can take its index.
        steps_.push_back(step);
        perform(step);
        settle();
        check();
    }

    // The peers answer everything they hold, with success, and time runs until nothing is left.
    void peersAnswer() {
        // Silence always ends here, but a refusal stays. ikeSilent does not touch ikeRefuses_, so
        // ikeRefuses followed by ikeSilent comes out as refuses, not accepts.
        daemon_->setMode(ikeRefuses_ ? ScriptedDaemon::Mode::refuses : ScriptedDaemon::Mode::accepts);
        // One answer can raise new questions, such as another registration or the next candidate,
        // hence the rounds. Their number is bounded so that a road going in circles is reported
        // and does not hang the test.
        for (int round = 0; round < 20; ++round) {
            settle();
            bool acted = false;
            while (!registrations_.empty()) {
                answerRegistration(0);
                settle();
                acted = true;
            }
            // Its result is not looked at: a completed handshake queues a report, and delivering
            // that report below marks the round as active.
            helper_->handshake(true);
            while (helper_->deliver(*callback_)) {
                settle();
                acted = true;
            }
            for (const auto& probe : probes_) {
                if (probe->isWaiting() && probe->vpnProtocol() == api::APIProtocol::ikev2) {
                    probe->answer(20ms);
                    acted = true;
                }
            }
            // Lets pending timers fire before the verdict. The road is at rest only if this round
            // answered nothing and the 20 s brought up no new registration, report or held
            // exchange.
            advance(20s);
            if (!acted && registrations_.empty() && helper_->quiet() && !daemon_->held()) return;
        }
        fail("the peers answered, yet the road did not come to rest");
    }

    void finalCheck() {
        peersAnswer();
        settle();
        check();
        checkAtRest();
    }

    std::optional<std::string> violation;

    void fail(const std::string& what) {
        // The first violation is kept, with the states at that moment; later ones are often only
        // its consequences.
        if (violation) return;
        std::ostringstream os;
        os << what << "\n  after steps:";
        for (const auto& s : steps_) {
            os << " ";
            showValue(s, os);
        }
        // The helper and the system VPN are printed as enumerator numbers; for the helper 0 is
        // disconnected, 1 connecting, 2 connected and 3 dead.
        os << "\n  manager " << std::string(vpncore::description(manager_->vpnStatus())) << ", core "
           << std::string(vpncore::description(core_->vpnStatus())) << ", helper "
           << static_cast<int>(helper_->state()) << ", system VPN "
           << static_cast<int>(systemVpn_->connection().status());
        violation = os.str();
    }

    // Completions of the core's requests, by request.
    std::vector<int> coreStartCalls;
    // Each request appends a zero, and its completion raises that entry. During a run 0 and 1 are
    // both fine; at rest it must be exactly 1.
    std::vector<int> coreStopCalls;

    // Called from HelperPeer::startVpn before it looks at its state, so even a start the helper
    // would turn down counts. userStopped_ is true at first, so a start before any connect is a
    // violation too.
    void helperAskedToStart() {
        if (userStopped_) fail("a tunnel start reached the helper after the user's stop");
    }
    // A location's request starts a candidate once one of its IKEv2 probes has answered, or all have given
    // up.
    void coreAskedToConnect() {
        // The list is empty for a single server and after a disconnect, where this rule does not
        // apply. Otherwise one probe that no longer waits is enough to allow the start.
        if (listProbes_.empty()) return;
        for (const auto& probe : listProbes_) {
            if (!probe->isWaiting()) return;
        }
        fail("a candidate started while every probe of its request still waited");
    }

  private:
    struct AppRequest {
        // -1 means the request is still the current one; it may then end with an error without
        // breaking a rule.
        int retiredAt = -1;  // the step that stopped or replaced it
    };

    void perform(const Step& step) {
        switch (step.op) {
            case Op::connectServer:
                connect({server(step.arg)}, true);
                break;
            case Op::connectList: {
                std::vector<std::shared_ptr<LocationServer>> servers;
                // Arguments 0 to 3 give 1, 2, 3 and again 1 servers, as server() tells only three
                // apart.
                for (int i = 0; i <= step.arg % 3; ++i) servers.push_back(server(i));
                connect(servers, false);
                break;
            }
            case Op::disconnect:
                // The bookkeeping comes before the call, because disconnect may reach the helper
                // or complete requests before it returns, and the checks must already see the
                // user's stop.
                retireRequests();
                listProbes_.clear();
                userStopped_ = true;
                manager_->disconnect(nullptr);
                break;
            case Op::selectWireguard:
                // Affects the setting and the servers made from now on, since server() reads
                // wireguard_; the running connection is not touched by the step itself.
                wireguard_ = true;
                analytics_.defaults->set("selectedProtocol", "wireguard");
                break;
            case Op::selectIkev2:
                wireguard_ = false;
                analytics_.defaults->set("selectedProtocol", "ipsec");
                break;
            case Op::probeAnswers: {
                std::vector<std::shared_ptr<test::ScriptedPing>> waiting;
                for (const auto& probe : probes_) {
                    if (probe->isWaiting() && probe->vpnProtocol() == api::APIProtocol::ikev2)
                        waiting.push_back(probe);
                }
                // Counts among the waiting IKEv2 probes only: argument 3 with two of them waiting
                // picks index 1, the second.
                if (!waiting.empty()) waiting[step.arg % waiting.size()]->answer(20ms);
                break;
            }
            case Op::addKeyAnswers:
                if (!registrations_.empty()) answerRegistration(step.arg);
                break;
            case Op::helperReports:
                helper_->deliver(*callback_);
                break;
            case Op::handshake:
                helper_->handshake(true);
                break;
            case Op::handshakeFails:
                helper_->handshake(false);
                break;
            case Op::tunnelDies:
                helper_->dies();
                break;
            case Op::tunnelRevives:
                helper_->revives();
                break;
            case Op::tunnelKilled:
                helper_->killed();
                break;
            case Op::ikeAccepts:
                ikeRefuses_ = false;
                daemon_->setMode(ScriptedDaemon::Mode::accepts);
                break;
            case Op::ikeRefuses:
                ikeRefuses_ = true;
                daemon_->setMode(ScriptedDaemon::Mode::refuses);
                break;
            case Op::ikeSilent:
                // ikeRefuses_ keeps its value, so peersAnswer still knows whether the server last
                // refused or accepted.
                daemon_->setMode(ScriptedDaemon::Mode::silent);
                break;
            case Op::ikeDrops:
                daemon_->drop();
                break;
            case Op::wait: {
                static constexpr Duration waits[] = {300ms, 1s, 4s, 16s};
                advance(waits[step.arg % 4]);
                break;
            }
            case Op::peersAnswer:
                peersAnswer();
                break;
        }
    }

    // Builds a new record at each call, with addresses ending in 10, 11 or 12; index 3 gives the
    // first one again. The same server thus comes as different objects. Every record has a
    // WireGuard entry, whatever its own type, so it can serve after a change of protocol.
    std::shared_ptr<LocationServer> server(int index) {
        const std::string ip = "198.51.100." + std::to_string(10 + index % 3);
        auto record = std::make_shared<api::Server>();
        record->id = 10 + index % 3;
        record->ip = ip;
        record->apiName = "srv-" + ip;
        record->dnsName = "srv-" + ip + ".example.test";
        record->type = wireguard_ ? api::APIProtocol::wireguard : api::APIProtocol::ikev2;
        auto configuration = std::make_shared<api::Server::Configuration>();
        configuration->type = api::APIProtocol::wireguard;
        configuration->port = "51820";
        configuration->dns1 = "10.8.0.1";
        record->configurations.push_back(configuration);
        return std::make_shared<LocationServer>(record);
    }

    void connect(std::vector<std::shared_ptr<LocationServer>> servers, bool single) {
        retireRequests();
        userStopped_ = false;
        // The completion keeps the index and not a reference, because appRequests_ may move its
        // elements when it grows.
        const int id = static_cast<int>(appRequests_.size());
        appRequests_.push_back({});
        auto completion = [this, id](std::optional<vpncore::ConnectionError> error) {
            // A request that the user ended or replaced must not come back later as a failure.
            // Errors of the current request are expected here, as peers do fail.
            if (error && appRequests_[id].retiredAt >= 0) {
                fail("the request ended by step " + std::to_string(appRequests_[id].retiredAt) +
                     " was told it failed: " + error->description());
            }
        };
        listProbes_.clear();
        if (single) {
            manager_->connect(servers.front(), ConnectionInitiator::user, completion);
            return;
        }
        // Probes beyond this count were made by the connect call below, so they belong to this
        // request and not to an earlier one.
        const auto before = probes_.size();
        manager_->connect(servers, nullptr, ConnectionInitiator::user, completion);
        for (auto i = before; i < probes_.size(); ++i) {
            if (probes_[i]->vpnProtocol() == api::APIProtocol::ikev2) listProbes_.push_back(probes_[i]);
        }
    }

    void retireRequests() {
        for (auto& request : appRequests_) {
            // The step in progress is already in steps_, so its index is size - 1. Requests
            // retired earlier keep the step that first ended them.
            if (request.retiredAt < 0) request.retiredAt = static_cast<int>(steps_.size()) - 1;
        }
    }

    void answerRegistration(int kind) {
        // The caller makes sure that one is waiting. It leaves the queue before its completion
        // runs, since that may register a key again.
        auto [request, completion] = std::move(registrations_.front());
        registrations_.pop_front();
        HttpResponse response;
        switch (kind % 4) {
            case 0:
                response.status = 200;
                response.body = R"({"status":"OK","server_key":")" + kServerKey +
                                R"(","server_port":51820,"peer_ip":"10.8.0.2/32","peer_pubkey":"x",)"
                                R"("dns_servers":["10.8.0.1"]})";
                break;
            case 1:
                response.error = TransportError{TransportErrorCode::timedOut, "The request timed out."};
                break;
            case 2:
                response.status = 200;
                // A success by its status, but without a key, port or address, so the core has to
                // notice that the answer is of no use.
                response.body = R"({"status":"OK"})";
                break;
            default:
                response.status = 500;
                response.body = "Internal Server Error";
                break;
        }
        completion(std::move(response));
    }

    // Runs the main queue and waits for the IKEv2 daemon's worker until every answer it owes has arrived
    // (a silent exchange owes its answer only once released).
    void settle() {
        for (int i = 0; i < 1000; ++i) {
            loop_.drain();
            const auto settled = [this] {
                // With three answers expected and one exchange held by a silent server, two posts
                // are enough. Once released, that exchange is expected like the others.
                return ikeQueue_.foreignPosts.load() == expectedIkePosts_ - (daemon_->held() ? 1 : 0);
            };
            if (settled()) {
                // The last answer may have been counted but not yet run. Running it can start the
                // next exchange, so the count is compared once more before the step is declared
                // settled.
                loop_.drain();
                if (settled()) return;
                continue;
            }
            if (!loop_.runUntil(settled, 10s)) {
                fail("the IKEv2 daemon's worker did not answer");
                return;
            }
        }
    }

    // Time passes timer by timer, each one's consequences settled before the next.
    void advance(Duration by) {
        // The target is fixed before anything runs, so settling on the way does not lengthen the
        // wait.
        const MonoTime target = loop_.clock().monotonicNow() + by;
        settle();
        // Advancing the whole time at once could skip over what a timer sets off, such as a
        // shorter timer. The bound stops a timer that keeps re-arming itself without delay.
        for (int i = 0; i < 10000; ++i) {
            const auto next = loop_.loop().nextDeadline();
            if (!next || *next > target) break;
            const auto now = loop_.clock().monotonicNow();
            // An overdue timer gives an advance of zero, since the clock must not go backwards.
            loop_.advance(*next > now ? *next - now : Duration::zero());
            settle();
        }
        const auto now = loop_.clock().monotonicNow();
        // Covers the stretch after the last timer: a wait of 1 s with its only timer at 300 ms
        // advances 300 ms and then 700 ms.
        if (target > now) loop_.advance(target - now);
        settle();
    }

    // Disconnecting is left out, so the helper may start its tunnel while the IKEv2 one is still
    // being taken down.
    bool ikeOwnsTunnel() const {
        const auto status = systemVpn_->connection().status();
        return status == SystemVpnStatus::connecting || status == SystemVpnStatus::connected ||
               status == SystemVpnStatus::reasserting;
    }

    // After every step.
    void check() {
        for (std::size_t i = 0; i < coreStartCalls.size(); ++i) {
            if (coreStartCalls[i] > 1)
                fail("the core's connect request " + std::to_string(i) + " completed twice");
        }
        for (std::size_t i = 0; i < coreStopCalls.size(); ++i) {
            if (coreStopCalls[i] > 1) fail("the core's disconnect " + std::to_string(i) + " completed twice");
        }
        // Compared after the loop has settled, so a status change without its notification shows
        // up at the very step where it happens.
        if (toldStatus_ != manager_->vpnStatus()) {
            fail(std::string("the interface was told ") + std::string(vpncore::description(toldStatus_)) +
                 " while the manager's status is " +
                 std::string(vpncore::description(manager_->vpnStatus())));
        }
        // At no step may both roads hold a tunnel, not even during a change from one protocol to
        // the other.
        if (helper_->ownsTunnel() && ikeOwnsTunnel()) fail("two managers own a tunnel");
    }

    // Once the peers have answered everything.
    void checkAtRest() {
        const auto status = manager_->vpnStatus();
        if (busy(status)) fail(std::string("the manager stays ") + std::string(vpncore::description(status)));
        // A manager that says dead is left out of the comparison: dead is not down, yet the core
        // may have nothing running by then.
        if (down(status) != down(core_->vpnStatus()) && status != VpnConnectionStatus::dead) {
            fail(std::string("the manager says ") + std::string(vpncore::description(status)) +
                 ", the core " + std::string(vpncore::description(core_->vpnStatus())));
        }
        for (std::size_t i = 0; i < coreStartCalls.size(); ++i) {
            // Zero is the case of interest here, a caller left waiting for ever; check has already
            // caught the doubles.
            if (coreStartCalls[i] != 1)
                fail("the core's connect request " + std::to_string(i) + " never completed");
        }
        for (std::size_t i = 0; i < coreStopCalls.size(); ++i) {
            if (coreStopCalls[i] != 1)
                fail("the core's disconnect " + std::to_string(i) + " never completed");
        }
        // Holds until the next connect. The stop must win over everything the peers answered
        // afterwards, in the manager, the helper and the system VPN alike. On-demand has to be off
        // as well, as it could bring the tunnel up again without the user.
        if (userStopped_) {
            if (!down(status))
                fail(std::string("after the user's stop the manager is ") +
                     std::string(vpncore::description(status)));
            if (helper_->ownsTunnel()) fail("after the user's stop the helper runs a tunnel");
            if (ikeOwnsTunnel()) fail("after the user's stop the IKEv2 tunnel runs");
            if (systemVpn_->profile().onDemandEnabled) fail("after the user's stop on-demand is on");
        }
    }

    test::AnalyticsCapture& analytics_;
    hv::test::VirtualRunLoop loop_;
    CountingQueue ikeQueue_{loop_.loop()};
    NotificationCenter center_;
    std::unique_ptr<Settings> settings_;
    std::shared_ptr<ScriptedDaemon> daemon_ = std::make_shared<ScriptedDaemon>();
    std::shared_ptr<SystemVpnConfiguration> systemVpn_;
    NotificationCenter::Token ikeStatusToken_;
    // The number of answers the workers owe since the world was made; it only grows, as
    // foreignPosts does.
    int expectedIkePosts_ = 0;
    std::deque<std::pair<HttpRequest, HttpSession::Completion>> registrations_;
    std::shared_ptr<HelperPeer> helper_ = std::make_shared<HelperPeer>(*this);
    std::shared_ptr<HelperToolCallback> callback_ = std::make_shared<HelperToolCallback>();
    std::vector<std::shared_ptr<test::ScriptedPing>> probes_;
    // The IKEv2 probes of the current location request.
    std::vector<std::shared_ptr<test::ScriptedPing>> listProbes_;
    ObservedCore* core_ = nullptr;
    std::unique_ptr<ConnectionManager> manager_;
    NotificationCenter::Token statusToken_;
    VpnConnectionStatus toldStatus_ = VpnConnectionStatus::disconnected;
    std::vector<AppRequest> appRequests_;
    std::vector<Step> steps_;
    bool wireguard_ = true;
    bool ikeRefuses_ = false;
    // True from the start, so an empty sequence must also end with everything down.
    bool userStopped_ = true;
};

void HelperPeer::startVpn(const std::string&) {
    world_.helperAskedToStart();
    // Dead counts as a wrong state too: the old tunnel has to be stopped before a new one can
    // start. The state stays as it was, and the refusal arrives as a report like any other.
    if (state_ != State::disconnected) {
        report("vpnStarted(wrong state)",
               [](HelperToolCallback& c) { c.vpnStartedWithFailReason("Fatal: Wrong state"); });
        return;
    }
    state_ = State::connecting;
    report("vpnStarting", [](HelperToolCallback& c) { c.vpnStarting(); });
}

void ObservedCore::connect(std::shared_ptr<const vpncore::VPNServer> server, vpncore::VPNProtocol protocol,
                           std::optional<std::string> username, std::optional<std::string> passwordReference,
                           std::optional<vpncore::ApiAuth> auth,
                           vpncore::VpnManagerIkev2LeakProtectionConfiguration leakProtection,
                           vpncore::StartCompletion completion) {
    // Asked before the core acts, while the probes are still as they were when the manager made
    // its choice.
    world_.coreAskedToConnect();
    // The index identifies the request in the completion below and stays valid however many
    // requests follow.
    const auto id = world_.coreStartCalls.size();
    world_.coreStartCalls.push_back(0);
    core_->connect(
        std::move(server), protocol, std::move(username), std::move(passwordReference), std::move(auth),
        leakProtection,
        [this, id, completion = std::move(completion)](bool ok, std::optional<vpncore::ConnectionError> e) {
            // Counted before it is passed on, since the completion may lead straight to the next
            // request. It is counted even when the caller gave no completion.
            ++world_.coreStartCalls[id];
            if (completion) completion(ok, std::move(e));
        });
}

void ObservedCore::disconnect(vpncore::StopCompletion completion) {
    // Disconnects are numbered apart from connects, so a failure names the exact request that
    // completed twice or never.
    const auto id = world_.coreStopCalls.size();
    world_.coreStopCalls.push_back(0);
    core_->disconnect(
        [this, id, completion = std::move(completion)](std::optional<vpncore::ConnectionError> e) {
            ++world_.coreStopCalls[id];
            if (completion) completion(std::move(e));
        });
}

class ConnectRoadProperty : public ::testing::Test {
  protected:
    // Runs once for the whole property: the secrets and the analytics capture are shared by all
    // sequences, and only World is made afresh.
    ConnectRoadProperty() {
        SecretStore::setShared(std::make_shared<FileSecretStore>(analytics_.dir / "secrets.json"));
        Keychain::setPassword(ConnectionManager::tokenKeychainService, "oauth-token", "oauth-secret");
    }
    // Takes the store out of its shared place, as its file lies in this fixture's directory.
    ~ConnectRoadProperty() override { SecretStore::setShared(nullptr); }

    test::AnalyticsCapture analytics_;
};

TEST_F(ConnectRoadProperty, TheUsersLastWordWins) {
    bool firstViolationShown = false;
    // Called directly, not through a property macro, so that the test can print its own report.
    // The lambda runs once for each generated sequence and again for each shrinking attempt.
    const auto result = rc::detail::checkTestable([this, &firstViolationShown] {
        // The size bounds the length, so a sequence has at most 40 steps and may be empty.
        const auto steps = *rc::gen::resize(40, rc::gen::container<std::vector<Step>>(genStep()));
        World world(analytics_.dir.path(), analytics_);
        for (const auto& step : steps) {
            world.run(step);
            // Later steps would run on a state already known to be broken and tell nothing new.
            if (world.violation) break;
        }
        if (!world.violation) world.finalCheck();
        if (!world.violation) return;
        // The first violation goes to the log as found: should its sequence pass when run again (a race of
        // the test's threads), the report below would not show it.
        if (!std::exchange(firstViolationShown, true))
            std::cerr << "First violation: " << *world.violation << "\n";
        RC_FAIL(*world.violation);
    });
    std::ostringstream report;
    rc::detail::printResultMessage(result, report);
    // Anything but success fails the test, a run that gave up or ended in an error included.
    if (!result.template is<rc::detail::SuccessResult>()) FAIL() << report.str();
    std::cout << report.str() << std::endl;
}

}  // namespace
}  // namespace hv::connection
