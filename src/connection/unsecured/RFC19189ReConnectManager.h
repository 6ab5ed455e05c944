#pragma once

#include <cstdint>
#include <functional>

#include "platform/Clock.h"
#include "platform/NotificationCenter.h"
#include "vpncore/VPNProtocol.h"
#include "vpncore/VpnConnectionStatus.h"

namespace hv {
class MainQueue;
class Settings;
}  // namespace hv

namespace hv::connection {

// What the reconnection drives: the connection manager and the application's selected location.
class ReconnectTarget {
  public:
    virtual ~ReconnectTarget() = default;
    virtual vpncore::VpnConnectionStatus vpnStatus() const = 0;
    // The connection manager's disconnect, without a completion.
    virtual void disconnect() = 0;
    // Asks for the selected location's servers with the protocol and connects to them (initiated by the
    // user); nothing without a selected location or when the server query fails.
    virtual void connectToSelectedLocation(vpncore::VPNProtocol protocol) = 0;
    // The object the connection manager posts "vpnStatusDidChange" with; only its posts end the wait.
    virtual const void* statusPoster() const = 0;
};

// Disconnects and, at the connection manager's next "vpnStatusDidChange" that reports the tunnel down,
// connects again to the selected location so that changed settings take effect. Others' posts of that name
// (the application delegate's after a connect that failed early) are not the disconnect's outcome.
//
// It waits for one such notification per request: a second request while waiting does not add a second
// wait, and a wait that sees no notification within `waitLimit` ends by itself, so a disconnect that never
// reports cannot leave a wait behind that would reconnect after a later stop. With the tunnel already down
// there is nothing to wait for: it connects at once.
class RFC19189ReConnectManager {
  public:
    static constexpr Duration waitLimit = std::chrono::seconds(30);

    struct Dependencies {
        ReconnectTarget* target = nullptr;     // none: nothing is done
        Settings* settings = nullptr;          // required
        NotificationCenter* center = nullptr;  // none: the default centre
        MainQueue* queue = nullptr;            // none: MainQueue::shared()
    };

    explicit RFC19189ReConnectManager(Dependencies dependencies);
    ~RFC19189ReConnectManager();

    void reconnect();
    bool isWaiting() const { return static_cast<bool>(statusToken_); }

  private:
    void vpnStatusDidChange(const Notification& notification);
    void connect();
    void stopWaiting();
    MainQueue& queue() const;

    Dependencies deps_;
    NotificationCenter::Token statusToken_;
    std::uint64_t waitGeneration_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace hv::connection
