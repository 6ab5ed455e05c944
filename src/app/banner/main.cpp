// halvane-vpn-banner: one banner showing in a process of its own, so that the web engine and its processes
// exist only while a banner shows. halvane-vpn starts it with its end of a private stream socket:
//
//   halvane-vpn-banner --channel FD
//
// The first message names the zone, the page's parameters and the stored banner settings; from then on the
// page's calls that concern the application, the settings it writes, the log records and the close reason
// go back over the socket. The pages' cookies and local storage are kept in the profile folder the first
// message names, so that they carry over to the next banner. The process ends when its window has closed or
// when the application closes the socket.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QTimer>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/banner/BannerChannel.h"
#include "foundation/BannerSettings.h"
#include "log/Log.h"
#include "platform/UserDefaults.h"
#include "ui/banner/BannerProfile.h"
#include "ui/banner/BannerWindow.h"

using namespace hv;

namespace {

// The banner's log records go to the application's log.
class ForwardingSink final : public log::LogSink {
  public:
    ForwardingSink(app::BannerChannel& channel, log::LogLevel minimum)
        : channel_(channel), minimum_(minimum) {}
    void record(const log::LogRecord& record) override {
        const std::string text = record.deferred ? record.deferred->text() : std::string(record.message);
        channel_.send({{"call", "log"},
                       {"level", static_cast<int>(record.level)},
                       {"message", text},
                       {"function", std::string(record.function)},
                       {"file", std::string(record.file)},
                       {"line", record.line}});
    }
    log::LogLevel minimumLevel() const override { return minimum_; }

  private:
    app::BannerChannel& channel_;
    log::LogLevel minimum_;
};

// What the page asks of the application goes to it.
class ForwardingHost final : public app::BannerHost {
  public:
    explicit ForwardingHost(app::BannerChannel& channel) : channel_(channel) {}
    void disconnect() override { channel_.send({{"call", "disconnect"}}); }
    void openMyAccount() override { channel_.send({{"call", "openMyAccount"}}); }
    void openUrl(const std::string& url, bool auth) override {
        channel_.send({{"call", "openUrl"}, {"url", url}, {"auth", auth}});
    }
    void setKeepOpen(const void*, bool keepOpen) override {
        channel_.send({{"call", "keepOpen"}, {"value", keepOpen}});
    }
    void windowClosing(BannerZones::Zone) override {
        channel_.send({{"call", "windowClosing"}});
        // Ends after the window's own closing step, which may still report the close reason.
        QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
    }

  private:
    app::BannerChannel& channel_;
};

// A folder of this process's own for its scratch files: <parent>/<process id>, removed when the process ends.
// A process that was killed could not remove its folder, so each one first removes those whose process has
// ended (a folder named by the id of a process that still runs, even another program's, stays until it ends).
class ScratchFolder {
  public:
    explicit ScratchFolder(const std::filesystem::path& parent) {
        if (!parent.is_absolute()) {
            HV_LOG_ERROR("Banner not shown: no folder named for its scratch files");
            return;
        }
        std::error_code error;
        std::filesystem::create_directories(parent, error);
        std::filesystem::permissions(parent, std::filesystem::perms::owner_all, error);
        std::vector<std::filesystem::path> stale;
        for (std::filesystem::directory_iterator it(parent, error), end; !error && it != end;
             it.increment(error)) {
            const std::string name = it->path().filename().string();
            pid_t pid = 0;
            const auto [rest, parsed] = std::from_chars(name.data(), name.data() + name.size(), pid);
            if (parsed != std::errc() || rest != name.data() + name.size() || pid <= 0) continue;
            if (pid == ::getpid() || (::kill(pid, 0) != 0 && errno == ESRCH)) stale.push_back(it->path());
        }
        for (const auto& folder : stale) {
            std::filesystem::remove_all(folder, error);
            if (error)
                HV_LOG_WARNING("A killed banner process's scratch folder not removed: " + error.message());
        }
        const auto path = parent / std::to_string(::getpid());
        if (!std::filesystem::create_directory(path, error) || error) {
            HV_LOG_ERROR("Banner not shown: its scratch folder not made: " + error.message());
            return;
        }
        std::filesystem::permissions(path, std::filesystem::perms::owner_all, error);
        path_ = path;
    }
    ~ScratchFolder() {
        std::error_code error;
        if (!path_.empty()) std::filesystem::remove_all(path_, error);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    // Empty when the folder could not be made.
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

}  // namespace

int main(int argc, char** argv) {
    int fd = -1;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == "--channel") fd = std::atoi(argv[i + 1]);
    if (fd < 0 || ::fcntl(fd, F_GETFD) < 0) {
        std::fprintf(stderr, "usage: %s --channel FD (started by halvane-vpn)\n", argv[0]);
        return 2;
    }
    // The web engine's own processes do not get the channel.
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    // The web engine shares its graphics contexts with the widgets.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication qt(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);

    app::BannerChannel channel(fd);
    // The banner settings live in the application's preferences; here a scratch copy that the page reads and
    // writes, each write passed on. Made once the first message names where.
    std::unique_ptr<ScratchFolder> scratch;
    std::unique_ptr<UserDefaults> defaults;
    UserDefaults::ObserverToken settingsToken;
    std::map<std::string, std::string> passedOn;

    ForwardingHost host(channel);
    std::shared_ptr<ForwardingSink> sink;
    std::unique_ptr<ui::BannerWindow> window;
    channel.setHandlers(
        [&](const nlohmann::json& message) {
            if (window || !message.contains("show")) return;
            const auto& show = message["show"];
            const auto zone = BannerZones::BannerZone::fromJson(show.value("zone", nlohmann::json()));
            if (!zone) {
                QCoreApplication::exit(1);
                return;
            }
            sink = std::make_shared<ForwardingSink>(channel,
                                                    static_cast<log::LogLevel>(show.value("logLevel", 0)));
            log::addSink(sink);
            scratch = std::make_unique<ScratchFolder>(show.value("scratchFolder", ""));
            if (scratch->path().empty()) {
                QCoreApplication::exit(1);
                return;
            }
            defaults = std::make_unique<UserDefaults>(scratch->path() / "banner.json");
            settingsToken = defaults->observe(BannerSettings::BannerSettingsKey, [&](const std::string&) {
                for (const auto& [name, value] : BannerSettings(*defaults).settings) {
                    auto known = passedOn.find(name);
                    if (known != passedOn.end() && known->second == value) continue;
                    passedOn[name] = value;
                    channel.send({{"call", "setting"}, {"name", name}, {"value", value}});
                }
            });
            const auto settings = show.value("settings", std::map<std::string, std::string>{});
            passedOn = settings;
            defaults->set(BannerSettings::BannerSettingsKey, nlohmann::json(settings));
            if (const std::filesystem::path folder = show.value("profileFolder", ""); !folder.empty()) {
                std::error_code error;
                std::filesystem::create_directories(folder, error);
                std::filesystem::permissions(folder, std::filesystem::perms::owner_all, error);
                ui::setBannerProfileFolder(folder);
            }
            ui::BannerWindow::Options options;
            options.page.host = show.value("host", "");
            options.page.caBundlePath = show.value("caBundlePath", "");
            options.showBound = std::chrono::milliseconds(show.value("showBoundMs", 15000));
            window = std::make_unique<ui::BannerWindow>(host, *defaults, options);
            window->show(*zone, show.value("parameters", std::map<std::string, std::string>{}),
                         [&](BannerCloseReason reason) {
                             channel.send({{"call", "close"}, {"reason", bannerCloseReasonText(reason)}});
                         });
        },
        // The application closed the banner, or ended.
        [] { QCoreApplication::exit(0); });

    const int status = QApplication::exec();
    window.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    settingsToken.reset();
    defaults.reset();
    scratch.reset();
    if (sink) log::removeSink(sink);
    channel.close();
    return status;
}
