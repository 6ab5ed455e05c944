#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "connection/HelperToolCallback.h"
#include "ipc/HelperConnection.h"
#include "platform/MainQueue.h"
#include "platform/SerialQueue.h"
#include "vpncore/VpnManagerIkev2Relay.h"

namespace hv::connection {

// The helper's selectors as the application sends them, over one connection. A message that cannot be
// delivered (no connection, or the connection ends before a reply) goes to the error handler, once per
// message.
class HelperProxy {
  public:
    using ErrorHandler = std::function<void(const std::string& error)>;

    // `connection` is the live connection or the reason there is none.
    HelperProxy(std::variant<std::shared_ptr<ipc::HelperConnection>, std::string> connection,
                ErrorHandler errorHandler);

    // The reply arrives on the connection's thread.
    void getVersionWithCompletion(std::function<void(std::string version)> reply);
    void startVpnWith(const std::string& settingsData);
    void stopVpn();
    // Puts the kill switch's block in place for these VPN server addresses, or lifts it. The reply runs on
    // the connection's thread with none on success or the helper's error; delivery failures go to the
    // error handler instead.
    void setKillSwitch(bool active, const std::vector<std::string>& servers,
                       std::function<void(std::optional<std::string> error)> reply);

    // The live connection, for calls of the helper's other services; none when there is none.
    std::shared_ptr<ipc::HelperConnection> connection() const;

  private:
    void fail(const std::string& error) const;
    bool sent(bool delivered) const;

    std::variant<std::shared_ptr<ipc::HelperConnection>, std::string> connection_;
    ErrorHandler errorHandler_;
};

// The application's side of the privileged helper: installs it through pkexec and its install script, keeps
// one connection to its socket (made on first use, dropped when either side closes it), and tells whether
// the running helper is at least as new as the helper file the application would install.
class HelperTool {
  public:
    static constexpr const char* label = "com.halvanelabs.halvanemac.HVHelper";
    // Where the package keeps the install script and the helper the running one is compared with.
    static constexpr const char* defaultBundleDirectory = "/usr/lib/halvane-vpn";
    // The group whose members may use the helper's socket.
    static constexpr const char* clientGroup = "halvane";

    // Set in the environment of an application restarted to gain the helper's group, so it never restarts
    // twice.
    static constexpr const char* groupRelaunchMarker = "HALVANE_GROUP_RELAUNCH";

    // Replaces this process with argv; returns only when that failed, with the reason.
    using Exec = std::function<std::string(const std::vector<std::string>& argv)>;
    // How the application restarts itself to gain the helper's group; tests replace both parts.
    struct GroupRelaunch {
        std::function<bool()> needed;  // empty: needsGroupRelaunch()
        Exec exec;                     // empty: execReplacingProcess()
    };

    enum class InstallationErrorKind { installationFailed, unknown, noAuthorization };
    struct InstallationError {
        InstallationErrorKind kind = InstallationErrorKind::unknown;
        // For installationFailed: the script's exit status (or the error number when it could not run) and
        // what it said.
        int code = 0;
        std::string description;
    };
    using InstallCompletion = std::function<void(std::optional<InstallationError>)>;

    struct Options {
        std::filesystem::path socketPath = ipc::defaultHelperSocketPath;
        // Holds install-helper.sh and the helper executable (named `label`, a link to the installed one).
        std::filesystem::path bundleDirectory = defaultBundleDirectory;
        std::filesystem::path pkexec = "/usr/bin/pkexec";
        // The helper runs as root; a socket served by anyone else is refused.
        bool requireRootPeer = true;
        // Where installation results and invalidations are posted; nullptr: MainQueue::shared().
        MainQueue* queue = nullptr;
        // After a successful installation, when this process lacks the group the user was just added to.
        GroupRelaunch groupRelaunch{};
    };

    // The process-wide client, on the default socket and bundle.
    static HelperTool& shared();

    explicit HelperTool(Options options);
    ~HelperTool();
    HelperTool(const HelperTool&) = delete;
    HelperTool& operator=(const HelperTool&) = delete;

    // The exported object: the helper's reports arrive there.
    HelperToolCallback& callback() { return *callback_; }

    // Drops the current connection, then runs the install script as root through pkexec on a thread of its
    // own (the authorization prompt may take long) and posts the result to the queue. After a successful
    // installation that added the user to the helper's group, the application restarts itself with that
    // group (relaunchWithGroupIfNeeded); the result is posted only when it does not.
    void install(InstallCompletion completion);

    // The live connection, made when there is none; the error text when the helper cannot be reached.
    std::variant<std::shared_ptr<ipc::HelperConnection>, std::string> currentHelperConnection();
    // A proxy whose delivery failures are logged.
    std::shared_ptr<HelperProxy> proxy();
    // Runs the block with a proxy, and again with none when a message sent through it fails.
    void proxyExecute(const std::function<void(HelperProxy*)>& executeBlock);
    // The IPsec daemon for the system VPN configuration of a user who is not root: charon through the helper.
    std::shared_ptr<vpncore::Ikev2RelayDaemon> ikev2Daemon();
    // Completes exactly once: true when the running helper's version is at least the bundled helper's. The
    // completion runs on the connection's thread, or on the caller's when no message could be sent.
    void status(std::function<void(bool)> completion);

    // Called on the queue when the helper ends the live connection (it ended, or was killed); not when this
    // side drops it.
    void setConnectionLostHandler(std::function<void()> handler);
    // Posts the connection-lost report: for a message that found no helper to take it.
    void reportConnectionLost();

    const Options& options() const { return options_; }
    std::filesystem::path bundledHelperPath() const { return options_.bundleDirectory / label; }

    // The "CFBundleVersion" of a helper executable's information dictionary, read from the file without
    // running it; none when the file, the dictionary or a decimal version is missing.
    static std::optional<std::uint64_t> bundleVersion(const std::filesystem::path& helper);
    // What an installation run's end means: pkexec's 126 (dismissed) and 127 (not authorised) are refusals.
    static std::optional<InstallationError> installationResult(int exitStatus, const std::string& output);

    // Installation adds the user to the helper's group, which a running process does not gain. When the group
    // database lists the user but this process lacks the group, the application restarts itself through
    // groupRelaunchCommand(), which gives the new process the group without a new login.
    static bool needsGroupRelaunch();
    // `sg` running argv (quoted for its shell) with the helper's group, the marker in its environment.
    static std::vector<std::string> groupRelaunchCommand(const std::vector<std::string>& argv);
    // Restarts this process, with the arguments it was started with, through groupRelaunchCommand() when it
    // needs the group and is not itself such a restart. Returns only when no restart was needed or it failed
    // (then logged): the process goes on without the group.
    static void relaunchWithGroupIfNeeded();
    static void relaunchWithGroupIfNeeded(const GroupRelaunch& relaunch);
    // This process's executable and arguments, from /proc; empty when they cannot be read.
    static std::vector<std::string> ownCommandLine();
    // execv of groupRelaunchCommand()'s argv, after checking that argv[0] is a set-user-ID program of root's
    // (sg is) and that a dry run gives the group without a password: the restart must not end the application
    // at a program that cannot give it the group.
    static std::string execReplacingProcess(const std::vector<std::string>& argv);

    // English text of the helper-installation screen, with the product name filled in.
    static const std::string& helperInstallationDescriptionText();

  private:
    MainQueue& queue() const;

    const Options options_;
    std::shared_ptr<HelperToolCallback> callback_;
    std::mutex mutex_;
    std::shared_ptr<ipc::HelperConnection> current_;
    std::shared_ptr<vpncore::Ikev2RelayDaemon> ikev2Daemon_;
    // Lets work finished on other threads learn that the client is gone.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::function<void()> connectionLost_;  // main queue only
    // Runs the installations; declared last, so a running one ends before the rest goes.
    SerialQueue installer_{"HelperToolInstall"};
};

}  // namespace hv::connection
