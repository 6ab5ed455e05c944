#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace hv::helper {

class VPNObserver;

// One user-space WireGuard device: a wireguard-go process that owns a utunN interface and answers the
// cross-platform user-space API (UAPI) on "<basePath><interface>.sock". Deleting that socket file is how the
// device is stopped: wireguard-go watches it and exits.
class DeviceUAPI {
  public:
    static constexpr const char* defaultBasePath = "/var/run/wireguard/";
    static constexpr const char* defaultWireguardGoPath = "/usr/bin/wireguard-go";
    // Names utun0..utun<maxUnit> are considered, and at most maxCreateAttempts of them are tried: a busy
    // machine must not keep the caller waiting one second per name for hours.
    static constexpr int maxUnit = 255;
    static constexpr int maxCreateAttempts = 8;

    // `wireguardGoPath` empty means no trusted wireguard-go was found; start() then fails at once.
    DeviceUAPI(std::string basePath, std::string wireguardGoPath, std::string interfaceName,
               VPNObserver* helper);
    ~DeviceUAPI();
    DeviceUAPI(const DeviceUAPI&) = delete;
    DeviceUAPI& operator=(const DeviceUAPI&) = delete;

    // `path` when it is a regular executable file that root owns and only root can change (the file and every
    // folder above it), otherwise the empty text. The helper runs it as root, so a path anyone else could
    // replace would hand them root.
    static std::string locateWireguardGo(const std::string& path = defaultWireguardGoPath);

    // Called with a name before a device is created on it, and with `created` false when that failed: so a
    // caller can record the device before it exists, and a crash in between leaves nothing unrecorded.
    using CreateHook = std::function<void(const std::string& name, bool created)>;
    // Creates the device on the lowest free utunN; true when `interfaceName()` is set.
    bool start(const CreateHook& hook = {});
    // Deletes exactly this device's socket file and waits until its wireguard-go has ended.
    void stop();
    // Whether the device still works: its socket file exists, its interface exists and its socket accepts a
    // connection. A wireguard-go that was killed leaves its socket file behind, refusing connections.
    bool isReachable() const;
    // Deletes the control socket of device `name` and waits up to `timeout` until the wireguard-go serving it
    // (in this network namespace) has ended, so its interface and its listening port are free again. True
    // when there was a socket file to delete.
    static bool remove(const std::string& basePath, const std::string& name,
                       std::chrono::milliseconds timeout = std::chrono::seconds(2));
    std::string get();
    std::string set(const std::string& message);
    // One UAPI exchange on a fresh connection; the empty text when the socket cannot be reached.
    std::string send(const std::string& message);
    // The same exchange on any control socket; none when it cannot be reached.
    static std::optional<std::string> exchange(const std::string& socketPath, const std::string& message,
                                               VPNObserver* helper);

    const std::string& interfaceName() const { return interfaceName_; }
    const std::string& basePath() const { return basePath_; }
    std::string socketPath() const { return socketPathFor(basePath_, interfaceName_); }
    static std::string socketPathFor(const std::string& basePath, const std::string& interfaceName) {
        return basePath + interfaceName + ".sock";
    }

    static std::map<std::string, std::string> parseUAPIResponse(std::string_view reply);
    // A device's state as `wg show` prints it, from its UAPI reply, for a support report: the interface, its
    // listening port and mark, and each peer's endpoint, allowed addresses, latest handshake (in seconds
    // before `now`), traffic and keep-alive. Only these facts are copied: no key of any kind.
    static std::string describe(const std::string& interfaceName, std::string_view reply, std::time_t now);
    static std::optional<std::int32_t> parseErrno(std::string_view reply);
    // The failure text for a UAPI error number: "errno: <n> <system text for -n>", or "Cant Parse Error" in
    // place of the text when the system has none.
    static std::string errnoFailureReason(std::int32_t number);
    // A connected stream socket, or -1. Paths longer than the socket address can hold give -1 without
    // creating a socket. Exchanges give up after `timeout` so a hung device cannot block the caller.
    static int openUnixSocket(const std::string& path, VPNObserver* helper,
                              std::chrono::milliseconds timeout = std::chrono::seconds(1));

  private:
    bool createDevice(const CreateHook& hook);
    bool nameTaken(const std::string& name) const;

    const std::string basePath_;
    const std::string wireguardGoPath_;
    std::string interfaceName_;
    VPNObserver* const helper_;
};

}  // namespace hv::helper
