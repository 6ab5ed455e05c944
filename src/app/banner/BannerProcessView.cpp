/*
 * Runs one banner in a child process and acts for it in this one. show() makes a socket pair,
 * starts the process and sends it one message with all it needs; handle() then turns each message
 * coming back into a call on the host, the settings, the log or the close callback. A failed
 * socket pair, the channel's end and close() all lead to ended(), where two flags and the emptied
 * onClose_ keep anything from being reported twice.
 */
#include "app/banner/BannerProcessView.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QProcess>
#include <QTimer>
#include <mutex>
#include <set>

#include "app/banner/BannerChannel.h"
#include "foundation/BannerSettings.h"
#include "log/Log.h"
#include "log/LogScrubber.h"
#include "platform/UserDefaults.h"

namespace hv::app {

namespace {

constexpr const char* kExecutableName = "halvane-vpn-banner";
// The descriptor the banner process finds its end of the channel on.
constexpr int kChannelFd = 3;

// Log records keep their function and file texts past the call; those of the banner process are kept here,
// once each (a fixed set: the call sites of one program).
const char* interned(const std::string& text) {
    // Set nodes do not move when others are added, so a returned pointer stays valid, and equal
    // texts share one.
    static std::mutex mutex;
    static std::set<std::string> texts;
    std::lock_guard lock(mutex);
    return texts.insert(text).first->c_str();
}

// The lowest level this process's log takes; the banner process forwards nothing below it.
int lowestLoggedLevel() {
    for (int level = 0; level <= static_cast<int>(log::LogLevel::error); ++level)
        if (log::willWrite(static_cast<log::LogLevel>(level))) return level;
    // Nothing is written at any level: one past `error` is a minimum that none of them reaches.
    return static_cast<int>(log::LogLevel::error) + 1;
}

}  // namespace

BannerProcessView::BannerProcessView(BannerHost& host, UserDefaults& defaults, Options options)
    : host_(host), defaults_(defaults), options_(std::move(options)) {}

BannerProcessView::~BannerProcessView() {
    // Closing the channel ends the process; one that does not end by itself soon is killed.
    channel_.reset();
    // ended() does not run on destruction, so the host's hold for this view is released here.
    if (keptOpen_) host_.setKeepOpen(this, false);
    if (!process_) return;
    QProcess* process = process_;
    process->disconnect();
    if (process->state() == QProcess::NotRunning) {
        process->deleteLater();
        return;
    }
    // The process object has no parent and outlives the view until it finishes. It is also the
    // timer's context, so a process that ends within the 5 seconds takes the pending kill with it.
    QObject::connect(process, &QProcess::finished, process, &QObject::deleteLater);
    QTimer::singleShot(5000, process, [process] { process->kill(); });
}

std::filesystem::path BannerProcessView::installedExecutable() {
    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return std::filesystem::path("/usr/lib/halvane-vpn") / kExecutableName;
    const auto beside = self.parent_path() / kExecutableName;
    if (std::filesystem::exists(beside, error)) return beside;
    // For a program in /usr/bin this gives /usr/lib/halvane-vpn/halvane-vpn-banner. It is returned
    // without a check that it exists; a missing file shows later as a failed start.
    return self.parent_path().parent_path() / "lib" / "halvane-vpn" / kExecutableName;
}

long long BannerProcessView::processId() const {
    return process_ && process_->state() != QProcess::NotRunning ? process_->processId() : 0;
}

void BannerProcessView::show(const BannerZones::BannerZone& zone,
                             const std::map<std::string, std::string>& parameters, CloseCallback onClose) {
    // Both are stored before anything can fail, because ended() needs them to report the closed
    // window and the `timeout` reason.
    zone_ = zone;
    onClose_ = std::move(onClose);
    int fds[2];
    // Close-on-exec keeps both ends out of other programs this process starts; the banner process
    // gets its end only through the modifier below.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        HV_LOG_ERROR("Banner not shown: no channel to its process");
        ended();
        return;
    }
    channel_ = std::make_unique<BannerChannel>(fds[0]);
    channel_->setHandlers([this](const nlohmann::json& message) { handle(message); }, [this] { ended(); });

    auto* process = new QProcess;
    process_ = process;
    process->setProgram(QString::fromStdString(options_.executable.string()));
    process->setArguments({QStringLiteral("--channel"), QString::number(kChannelFd)});
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    process->setInputChannelMode(QProcess::ForwardedInputChannel);
    const int childEnd = fds[1];
    // Runs in the child between fork and exec, so it keeps to plain system calls.
    process->setChildProcessModifier([childEnd] {
        // dup2() leaves close-on-exec off on the copy, but does nothing when both numbers are
        // equal. An end that already is descriptor 3 therefore has the flag cleared by hand.
        if (childEnd == kChannelFd)
            ::fcntl(kChannelFd, F_SETFD, 0);
        else
            ::dup2(childEnd, kChannelFd);
    });
    // The process's end shows as the end of the channel, after every message it sent.
    QObject::connect(process, &QProcess::errorOccurred, process, [process](QProcess::ProcessError error) {
        // Only logs: the close reason follows from ended() once the channel sees its end.
        if (error == QProcess::FailedToStart)
            HV_LOG_ERROR("Banner process did not start: " + process->errorString().toStdString());
    });
    // The child has its copy of the descriptor when start() returns. This side's copy must then
    // go, or the channel would never see end of stream.
    process->start();
    ::close(childEnd);

    nlohmann::json message = {{"show",
                               {{"zone", zone.toJson()},
                                {"parameters", parameters},
                                {"settings", BannerSettings(defaults_).settings},
                                {"host", options_.host},
                                {"caBundlePath", options_.caBundlePath},
                                {"showBoundMs", options_.showBound.count()},
                                {"profileFolder", options_.profileFolder.string()},
                                {"scratchFolder", options_.scratchFolder.string()},
                                {"logLevel", lowestLoggedLevel()}}}};
    // The message waits in the socket until the process reads it, so no sign of readiness is
    // needed first.
    channel_->send(message);
}

// A message with no `call`, or an unknown one, matches no branch and is dropped.
void BannerProcessView::handle(const nlohmann::json& message) {
    const std::string call = message.value("call", "");
    if (call == "log") {
        const int level = message.value("level", 0);
        // Checked before the cast, so that only numbers from 0 to `error` become a level.
        if (level < 0 || level > static_cast<int>(log::LogLevel::error)) return;
        log::write(static_cast<log::LogLevel>(level), message.value("message", ""),
                   interned(message.value("function", "")), interned(message.value("file", "")),
                   message.value("line", 0));
    } else if (call == "keepOpen") {
        // Remembered so that ended() or the destructor can withdraw it if the process goes without
        // doing so.
        keptOpen_ = message.value("value", false);
        host_.setKeepOpen(this, keptOpen_);
    } else if (call == "setting") {
        const std::string name = message.value("name", "");
        // The warning names the setting but leaves out its value.
        if (!BannerSettings(defaults_).set(name, message.value("value", "")))
            HV_LOG_WARNING(obfuscateSensitiveData("Banner setting " + name +
                                                  " refused: the settings would exceed " +
                                                  std::to_string(BannerSettings::maximumSize) + " bytes"));
    } else if (call == "disconnect") {
        host_.disconnect();
    } else if (call == "openMyAccount") {
        host_.openMyAccount();
    } else if (call == "openUrl") {
        host_.openUrl(message.value("url", ""), message.value("auth", false));
    } else if (call == "close") {
        // A missing or unknown reason counts as `ok`. Taking the callback out means a second
        // `close` is ignored and ended() will not add a `timeout`.
        const auto reason =
            bannerCloseReasonFromText(message.value("reason", "")).value_or(BannerCloseReason::ok);
        if (auto callback = std::exchange(onClose_, nullptr)) callback(reason);
    } else if (call == "windowClosing") {
        // The channel's end usually follows this message; the flag stops ended() from telling the
        // host again.
        if (windowClosed_ || !zone_) return;
        windowClosed_ = true;
        host_.windowClosing(zone_->zone);
    }
}

void BannerProcessView::close() {
    if (!zone_) return;
    // Must come before ended(), which would take a callback still in place as a failure and report
    // `timeout`.
    if (auto callback = std::exchange(onClose_, nullptr)) callback(BannerCloseReason::ok);
    // The same end as the process's own: the channel closes (which ends the process) and the window is gone.
    ended();
}

// Closing the channel from this side calls no handler, so this does not enter itself, and a second
// run finds nothing left to report.
void BannerProcessView::ended() {
    // Whatever the process did not get to report: its window is gone, and a banner that never gave a reason
    // failed to show.
    if (channel_) channel_->close();
    if (keptOpen_) {
        keptOpen_ = false;
        host_.setKeepOpen(this, false);
    }
    if (!windowClosed_ && zone_) {
        windowClosed_ = true;
        host_.windowClosing(zone_->zone);
    }
    // Still set only if neither a `close` message nor close() took it. A process that crashes
    // after asking to be kept open thus gives setKeepOpen(false), windowClosing() and then
    // `timeout`, in that order.
    if (auto callback = std::exchange(onClose_, nullptr)) {
        HV_LOG_ERROR("Banner process ended without a close reason");
        callback(BannerCloseReason::timeout);
    }
}

}  // namespace hv::app
