/*
 * Builds a private desktop with loopback services, and the environment and command lines that run
 * the real application on it. The constructor brings the parts up in order and records a failure
 * in `error`. Once that is empty, environment() turns the running parts into variables, which
 * signIn(), installedAppCommand() and appBesideCommand() hand on to the programs. bannerClosed()
 * and applicationLog() then tell what the application did, from the requests recorded by
 * `services` and from its log files.
 */
#include "support/app/AppDesktop.h"

#include <unistd.h>

#include <QDateTime>
#include <QString>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "app/HeadlessAppEnvironment.h"
#include "support/qt/Screenshot.h"

namespace hv::test {

using namespace std::chrono_literals;

// The popup closes in finally(), so it goes away even when the "/closed" request fails. That
// request is what bannerClosed() looks for.
std::string bannerPage(int shownMs) {
    return "<!doctype html><html><body style='background:#2f6f8f'><script>"
           "function post(f, p) { window.webkit.messageHandlers.processCommand.postMessage("
           "JSON.stringify({func: f, params: p || {}})); }"
           "post('setSize', {width: '440', height: '240'}); post('showPopup', {bannerName: 'rest'});"
           "setTimeout(function () { fetch('/closed').finally(function () {"
           " post('closePopup', {popupResult: 'ok'}); }); }, " +
           std::to_string(shownMs) + ");</script></body></html>";
}

// The members with initialisers (files, session bus, certificates, `services`) exist before this
// body runs. An early return leaves the later pointers null, so callers must check `error` before
// environment(), which dereferences `emulator`.
AppDesktop::AppDesktop(AppDesktopOptions desktopOptions) {
    QString whyNot;
    if (!XvfbDisplay::start(&whyNot)) {
        error = "no X server: " + whyNot.toStdString();
        return;
    }
    if (session.address().isEmpty()) {
        error = "no session bus: " + session.whyNot().toStdString();
        return;
    }
    if (::access("/usr/bin/gnome-keyring-daemon", X_OK) != 0) {
        error = "gnome-keyring-daemon is not installed";
        return;
    }
    // The desktop's unlocked keyring, where the sign-in keeps the account's token.
    std::filesystem::create_directories(files / "home" / "run");
    // A runtime directory must be accessible to its owner alone (0700).
    std::filesystem::permissions(files / "home" / "run", std::filesystem::perms::owner_all);
    // The daemon reads the keyring's password from standard input, and printf %s adds no newline
    // to it. HOME and the XDG folders point into `files`, which keeps the user's own keyrings out
    // of it.
    keyring = std::make_unique<BackgroundProcess>(
        std::vector<std::string>{"sh", "-c",
                                 "printf %s test-keyring | exec gnome-keyring-daemon --unlock --foreground "
                                 "--components=secrets"},
        SpawnOptions{{},
                     {},
                     {"DBUS_SESSION_BUS_ADDRESS=" + session.address().toStdString(),
                      "HOME=" + (files / "home").string(), "XDG_DATA_HOME=" + (files / "home").string(),
                      "XDG_RUNTIME_DIR=" + (files / "home" / "run").string()}});
    // The application trusts the emulator's certificate and those given.
    {
        // The inner scope closes the stream, so the whole bundle is on disk before any program
        // reads it.
        std::ofstream bundle(trust);
        bundle << std::ifstream(pki.root().cert).rdbuf();
        for (const auto& other : desktopOptions.trusted) bundle << std::ifstream(other).rdbuf();
    }
    // The leaf is issued by the intermediate while the bundle holds only the root, so the server
    // has to present the chain.
    options.certificatePath = leaf.chain.string();
    options.keyPath = leaf.key.string();
    // environment() passes this same pair to the application.
    options.consumerKey = "ck-desktop";
    options.consumerSecret = "cs-desktop";
    options.serverDnsName = desktopOptions.serverDnsName;
    options.serverIp = desktopOptions.serverIp;
    options.vpnSignInsPath = desktopOptions.vpnSignInsPath;
    emulator = std::make_unique<emulator::ServiceEmulator>(options);
    if (!emulator->start()) {
        error = "the emulator did not start";
        return;
    }
    services.route("POST", "/v2/feedback",
                   Reply::json(200, R"({"id":"f","clickId":"c","clickData":{"plan_id":0,"product_id":0}})"));
    services.route("GET", "/html/popup.html", [](const RecordedRequest&) {
        auto reply = Reply::text(200, bannerPage(1500));
        reply.headers = {{"Content-Type", "text/html"}};
        return reply;
    });
    // Answers whatever has no route above, the banner's "/closed" included.
    services.setDefault([](const RecordedRequest&) { return Reply::text(200, "1"); });
    watcher = std::make_unique<BackgroundProcess>(
        std::vector<std::string>{"/usr/bin/python3", HV_SNI_WATCHER},
        SpawnOptions{{}, {}, {"DBUS_SESSION_BUS_ADDRESS=" + session.address().toStdString()}});
    if (!watcher->waitForOutput("watching", 10s)) error = "no tray host: " + watcher->output();
}

std::vector<std::string> AppDesktop::environment(const std::filesystem::path& folder) const {
    const std::string noBus = "unix:path=" + (folder / "no-bus").string();
    const std::string others = "127.0.0.1:" + std::to_string(services.port());
    auto env = headlessAppEnvironment(
        folder, {emulator->hostAndPort(), others, options.consumerKey, options.consumerSecret, trust, noBus,
                 session.address().toStdString()});
    // Replaces only an exact match: if headlessAppEnvironment() words this entry differently, the
    // application stays off the X server.
    std::replace(env.begin(), env.end(), std::string("QT_QPA_PLATFORM=offscreen"),
                 std::string("QT_QPA_PLATFORM=xcb"));
    // DISPLAY must be set in this process by now, since a string cannot be built from a null
    // pointer.
    env.push_back(std::string("DISPLAY=") + std::getenv("DISPLAY"));
    env.push_back("HALVANE_BANNER_HOST=" + others);
    env.push_back("PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin");
    // Chromium, inside Qt WebEngine, refuses to run as root with its sandbox on.
    if (::geteuid() == 0) env.push_back("QTWEBENGINE_DISABLE_SANDBOX=1");
    // A sanitizer build's options (suppressions, fork handling) reach the programs it built.
    for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS", "UBSAN_OPTIONS"})
        if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
    // Trials of the programs' environment (an allocator setting, say): HV_APP_ENV="A=1 B=2".
    if (const char* trial = std::getenv("HV_APP_ENV")) {
        // Splits at white space and knows no quoting, so a value cannot contain a space.
        std::istringstream words(trial);
        for (std::string word; words >> word;) env.push_back(word);
    }
    return env;
}

bool AppDesktop::bannerClosed() const {
    for (const auto& request : services.requests())
        if (request.path() == "/closed") return true;
    return false;
}

std::string AppDesktop::signIn(const std::vector<std::string>& environment, const std::string& protocol,
                               const std::string& netns) const {
    std::vector<std::string> argv = {HV_TEST_SIGNIN, options.demoUser, options.demoPassword};
    // An empty argument would still count as a protocol for the sign-in program, so it is left
    // out.
    if (!protocol.empty()) argv.push_back(protocol);
    BackgroundProcess signIn(argv, {netns, {}, environment});
    // The program waits up to 30 s for the login and 10 s for the VPN profile, so 60 s leaves room
    // for both.
    if (signIn.wait(60s) != 0) return "sign-in failed: " + signIn.output();
    return {};
}

std::vector<std::string> installedAppCommand(const std::filesystem::path& work, const std::string& ikev2Ca,
                                             const std::vector<std::string>& environment, bool keepHelper) {
    // Private propagation keeps mounts made inside from reaching the host. unshare executes the
    // program in its own process, so the pid stays valid for appBesideCommand().
    std::vector<std::string> argv = {"unshare", "-m", "--propagation", "private", HV_INSTALLED_APP};
    if (keepHelper) argv.push_back("--keep-helper");
    argv.insert(argv.end(), {work.string(), HV_HELPER_EXE, ikev2Ca, HV_APP_EXE});
    argv.insert(argv.end(), environment.begin(), environment.end());
    return argv;
}

std::vector<std::string> appBesideCommand(pid_t installed, const std::vector<std::string>& environment) {
    // Joining the mount namespace makes the installed helper's socket visible. `env -i` drops the
    // caller's variables, leaving just `environment`.
    std::vector<std::string> argv = {"nsenter", "-t", std::to_string(installed), "-m", "-n", "env", "-i"};
    argv.insert(argv.end(), environment.begin(), environment.end());
    argv.push_back(HV_APP_EXE);
    return argv;
}

std::vector<AppLogLine> applicationLog(const std::filesystem::path& folder) {
    std::vector<AppLogLine> lines;
    const auto logs = folder / "XDG_STATE_HOME" / "com.halvanelabs.halvanemac" / "Logs";
    std::error_code error;
    // A missing folder sets `error` instead of throwing, and the result is empty.
    for (std::filesystem::directory_iterator it(logs, error), end; !error && it != end; it.increment(error)) {
        std::ifstream in(it->path());
        std::string line;
        while (std::getline(in, line)) {
            // "yyyy-MM-dd HH:mm:ss.zzz ..." in local time.
            const auto at =
                QDateTime::fromString(QString::fromStdString(line.substr(0, 23)), "yyyy-MM-dd HH:mm:ss.zzz");
            // The time fills the first 23 characters. A line without one continues the entry
            // before it, and is dropped if no entry has been read yet.
            if (at.isValid())
                lines.push_back({at.toMSecsSinceEpoch(), line});
            else if (!lines.empty())
                lines.back().text += "\n" + line;
        }
    }
    // Directory order is unspecified, so entries are sorted by time; the stable sort keeps lines
    // of the same millisecond as they were read.
    std::stable_sort(lines.begin(), lines.end(), [](const auto& a, const auto& b) { return a.ms < b.ms; });
    return lines;
}

}  // namespace hv::test
