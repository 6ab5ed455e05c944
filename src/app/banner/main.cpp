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

#include <QApplication>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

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
    // writes, each write passed on.
    QTemporaryDir scratch;
    UserDefaults defaults(std::filesystem::path(scratch.path().toStdString()) / "banner.json");
    std::map<std::string, std::string> passedOn;
    auto settingsToken = defaults.observe(BannerSettings::BannerSettingsKey, [&](const std::string&) {
        for (const auto& [name, value] : BannerSettings(defaults).settings) {
            auto known = passedOn.find(name);
            if (known != passedOn.end() && known->second == value) continue;
            passedOn[name] = value;
            channel.send({{"call", "setting"}, {"name", name}, {"value", value}});
        }
    });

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
            const auto settings = show.value("settings", std::map<std::string, std::string>{});
            passedOn = settings;
            defaults.set(BannerSettings::BannerSettingsKey, nlohmann::json(settings));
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
            window = std::make_unique<ui::BannerWindow>(host, defaults, options);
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
    if (sink) log::removeSink(sink);
    channel.close();
    return status;
}
