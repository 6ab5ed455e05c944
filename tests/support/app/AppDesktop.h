#pragma once

// halvane-vpn itself, as a user runs it, for tests and benchmarks that start the real executable: a private
// desktop (X server, session bus with an unlocked keyring and a tray host), the service emulator and the
// other services on loopback, the application's environment on them, a stored sign-in made by the
// application's own sign-in code, and the application and its helper started as an installed system runs
// them. The loopback services listen in the network namespace of the thread that makes the desktop.
#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "emulator/ServiceEmulator.h"
#include "support/BackgroundProcess.h"
#include "support/HttpsTestServer.h"
#include "support/TempDir.h"
#include "support/TestPki.h"
#include "support/qt/PrivateDBus.h"

namespace hv::test {

// A banner page that shows itself, stays `shownMs` and closes, asking the server for "/closed" first.
std::string bannerPage(int shownMs);

struct AppDesktopOptions {
    // Every server the emulator lists has this address and name (the key registration's host).
    std::string serverIp;
    std::string serverDnsName = "localhost";
    // Where the emulator writes the sign-ins of its tokens for a local IKEv2 server (empty: nowhere).
    std::string vpnSignInsPath;
    // Certificates the application trusts besides the emulator's (a key registration's, say).
    std::vector<std::filesystem::path> trusted;
};

class AppDesktop {
  public:
    explicit AppDesktop(AppDesktopOptions desktopOptions);
    AppDesktop(const AppDesktop&) = delete;
    AppDesktop& operator=(const AppDesktop&) = delete;

    // The environment of a halvane-vpn on this desktop and these services, with its preferences, data, state
    // and cache folders under `folder`.
    std::vector<std::string> environment(const std::filesystem::path& folder) const;
    // The start-up banner was shown and closed again.
    bool bannerClosed() const;
    // Signs the demo account in as the application does, with `protocol` chosen and the start-up rule
    // "connect to the best location at start-up" on when one is given; run in the network namespace `netns`
    // (empty: the caller's). Empty when done, else why not.
    std::string signIn(const std::vector<std::string>& environment, const std::string& protocol,
                       const std::string& netns = {}) const;

    // Empty when the desktop is up, else why not.
    std::string error;
    TempDir files;
    std::filesystem::path trust = files / "trust.pem";
    PrivateDBus session;
    TestPki pki;
    CertFiles leaf = pki.leaf("local", {{}, {"127.0.0.1"}});
    emulator::EmulatorOptions options;
    std::unique_ptr<emulator::ServiceEmulator> emulator;
    HttpsTestServer services{leaf};
    std::unique_ptr<BackgroundProcess> keyring;
    std::unique_ptr<BackgroundProcess> watcher;
};

// The command that starts halvane-vpn with `environment` and its helper as an installed system runs them
// (installed-app.sh): in a mount namespace of their own, the helper on the system's socket and started again
// whenever it has ended, its log and state under `work`. With `keepHelper`, the helper's loop outlives the
// application.
std::vector<std::string> installedAppCommand(const std::filesystem::path& work, const std::string& ikev2Ca,
                                             const std::vector<std::string>& environment,
                                             bool keepHelper = false);
// The command that starts another halvane-vpn with `environment` beside the helper of a running
// installedAppCommand() whose process is `installed`.
std::vector<std::string> appBesideCommand(pid_t installed, const std::vector<std::string>& environment);

// One line of the application's log, with its wall-clock time in milliseconds.
struct AppLogLine {
    long long ms = 0;
    std::string text;
};
// The log of the application whose folders are under `folder`, in order.
std::vector<AppLogLine> applicationLog(const std::filesystem::path& folder);

}  // namespace hv::test
