/*
 * Hosts one web page in a top-level window and turns the page's calls into window changes,
 * settings access and requests to the host. show() starts a hidden load, a successful load starts
 * the time bound, and showPopup() ends that wait and puts the window on screen. closePopup(),
 * close() and the window's own close event all meet in windowWillClose(), whose work closed_ lets
 * happen once. The close callback is taken out before it is called, so the path that comes first
 * decides the reason. Size and position may arrive early; they are stored and become a frame when
 * the window is shown.
 */
#include "ui/banner/BannerWindow.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QThread>
#include <QVBoxLayout>
#include <algorithm>
#include <limits>
#include <utility>

#include "foundation/BannerPageAddress.h"
#include "foundation/BannerSettings.h"
#include "log/Log.h"
#include "log/LogScrubber.h"

namespace hv::ui {

namespace {
// CustomizeWindowHint drops the default title bar buttons, so the hints after it are the full
// list: a title and a close button, without minimise or maximise.
constexpr auto kWindowFlags =
    Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint;
}

BannerWindow::BannerWindow(app::BannerHost& host, UserDefaults& defaults, Options options)
    : host_(host), defaults_(defaults), options_(std::move(options)) {
    window_ = new QWidget(nullptr, kWindowFlags);
    window_->setObjectName(QStringLiteral("bannerWindow"));
    // The window is a plain QWidget, so a filter is how this object learns that the user closed it
    // from the title bar.
    window_->installEventFilter(this);
    controller_ = new BannerViewController(options_.page, window_);
    auto* layout = new QVBoxLayout(window_);
    layout->setContentsMargins(0, 0, 0, 0);
    // The layout makes the controller a child of the window: deleting the window deletes both, and
    // controller_ needs no delete of its own.
    layout->addWidget(controller_);
    connect(controller_, &BannerViewController::loadFailed, this,
            [this] { closePopup(BannerCloseReason::timeout); });
    // The bound counts from the end of the load, not from show(). The page may have asked to be
    // shown before this signal, and then the timer must not start.
    connect(controller_, &BannerViewController::loadSucceeded, this, [this] {
        if (!isVisible_ && !closed_) showBound_.start();
    });
    // The page is granted the whole bound: a coarse timer may end it up to 5 % early.
    showBound_.setSingleShot(true);
    showBound_.setTimerType(Qt::PreciseTimer);
    // With the default 15000 ms, 5 % would cost the page 750 ms.
    showBound_.setInterval(options_.showBound);
    connect(&showBound_, &QTimer::timeout, this, [this] {
        if (isVisible_ || closed_) return;
        HV_LOG_ERROR("Banner page did not ask to be shown in time");
        closePopup(BannerCloseReason::timeout);
    });
}

BannerWindow::~BannerWindow() {
    // window_ turns null if the window was deleted elsewhere; the controller went with it, so it
    // must not be touched either.
    if (!window_) return;
    // Under deleteLater() below, the window and its controller outlive this object, and the
    // controller was given `this` in show(). Both ties are therefore cut first.
    controller_->detachWindow();
    window_->removeEventFilter(this);
    // While the event loop runs, the page may still be on the stack below a nested loop of the asker; once it
    // has ended, nothing would delete the page later, and it must be gone before the web profile.
    if (QThread::currentThread()->loopLevel() > 0)
        window_->deleteLater();
    else
        delete window_.data();
}

void BannerWindow::show(const BannerZones::BannerZone& zone,
                        const std::map<std::string, std::string>& parameters, CloseCallback onClose) {
    HV_LOG_TRACE(log::LogLevel::verbose);
    HV_LOG_DEBUG("Banner loading for zone: " + std::string(BannerZones::zoneName(zone.zone)));
    zone_ = zone;
    // Stored before initialize(), because a failing load runs closePopup(), which needs the
    // callback to report the timeout.
    onClose_ = std::move(onClose);
    // Paired with setKeepOpen(this, false) in windowWillClose().
    host_.setKeepOpen(this, true);
    // The window itself stays hidden until the page asks to be shown.
    controller_->initialize(zone, parameters, BannerSettings(defaults_).settings, this);
}

void BannerWindow::setTitle(const std::string& title) {
    HV_LOG_TRACE(log::LogLevel::verbose);
    window_->setWindowTitle(QString::fromStdString(title));
}

void BannerWindow::canClose(bool closeable) {
    HV_LOG_TRACE(log::LogLevel::verbose);
    // isVisible_ is this class's own record and stays true when Qt hides the window here, which is
    // how the check below knows to show it again. closed_ keeps a window that has already gone
    // from coming back.
    window_->setWindowFlag(Qt::WindowCloseButtonHint, closeable);
    // Changing the flags takes the window off screen.
    if (isVisible_ && !closed_) window_->show();
}

// The argument is ignored: true and false both bring a shown window forward, and a hidden one
// keeps waiting for showPopup().
void BannerWindow::forcePopup(bool) {
    HV_LOG_TRACE(log::LogLevel::verbose);
    // The desktop never hides an application's windows with it, so only bringing it forward remains.
    if (!isVisible_ || closed_) return;
    window_->raise();
    window_->activateWindow();
}

void BannerWindow::setSize(std::int64_t width, std::int64_t height) {
    HV_LOG_TRACE(log::LogLevel::verbose);
    // A page chooses its size within the screen: never larger than the screen's free area, never empty.
    std::int64_t maxWidth = std::numeric_limits<std::int64_t>::max();
    // Without a screen there is no upper bound, only the lower one of 1.
    std::int64_t maxHeight = maxWidth;
    if (const auto* screen = QGuiApplication::primaryScreen()) {
        maxWidth = screen->availableGeometry().width();
        maxHeight = screen->availableGeometry().height();
    }
    // The inner max keeps the upper limit at 1 or more, since std::clamp is undefined when the
    // limits cross. With a free area of 1920 x 1040, a request for 3000 x 0 becomes 1920 x 1.
    const auto boundedWidth = std::clamp<std::int64_t>(width, 1, std::max<std::int64_t>(maxWidth, 1));
    const auto boundedHeight = std::clamp<std::int64_t>(height, 1, std::max<std::int64_t>(maxHeight, 1));
    if (boundedWidth != width || boundedHeight != height)
        HV_LOG_WARNING("Banner size " + std::to_string(width) + " x " + std::to_string(height) +
                       " refused: the window is " + std::to_string(boundedWidth) + " x " +
                       std::to_string(boundedHeight) + " within the screen");
    width_ = static_cast<double>(boundedWidth);
    height_ = static_cast<double>(boundedHeight);
    // While hidden, the size is only remembered; showPopup() builds the frame from it.
    if (!isVisible_) return;
    window_->setGeometry(frameFor(position_, width_, height_));
}

void BannerWindow::setWindowPosition(const BannerPosition& position) {
    HV_LOG_TRACE(log::LogLevel::verbose);
    position_ = position;
    if (!isVisible_) return;
    // Uses the window's present size, so only the place changes and a move is enough.
    const QRect frame = frameFor(position, window_->width(), window_->height());
    const auto* screen = QGuiApplication::primaryScreen();
    // Qt counts y downwards from the top, while the log gives the distance from the bottom.
    // QRect::bottom() is top + height - 1, hence the corrections by one: on a screen 1080 high, a
    // frame at y 300 with height 400 has bottom 699 and logs 1080 - 699 - 1 = 380.
    const double bottom = screen ? screen->geometry().bottom() + 1 : 0;
    HV_LOG_DEBUG(
        obfuscateSensitiveData("bottom left: (" + QString::number(frame.x(), 'f', 1).toStdString() + ", " +
                               QString::number(bottom - frame.bottom() - 1, 'f', 1).toStdString() + ")"));
    window_->move(frame.topLeft());
}

void BannerWindow::getSetting(const std::string& setting, const std::string& callbackName) {
    HV_LOG_TRACE(log::LogLevel::verbose);
    const auto settings = BannerSettings(defaults_).settings;
    const auto stored = settings.find(setting);
    // A setting that is not stored still gets an answer, so the page's callback is not left
    // waiting.
    const auto script = settingAnswerScript(callbackName, stored == settings.end() ? "" : stored->second);
    if (!script) {
        // The name becomes script in the page: only a plain function name is called.
        HV_LOG_WARNING("Banner setting not answered: the callback is not a function name");
        return;
    }
    controller_->runScript(QString::fromStdString(*script));
    HV_LOG_VERBOSE(obfuscateSensitiveData("get setting for " + setting + " with callback " + callbackName));
}

void BannerWindow::setSetting(const std::string& name, const std::string& value) {
    HV_LOG_TRACE(log::LogLevel::verbose);
    // A refusal goes to the log only; nothing is sent back to the page.
    if (!BannerSettings(defaults_).set(name, value)) {
        HV_LOG_WARNING(obfuscateSensitiveData("Banner setting " + name +
                                              " refused: the settings would exceed " +
                                              std::to_string(BannerSettings::maximumSize) + " bytes"));
        return;
    }
    HV_LOG_VERBOSE(obfuscateSensitiveData("set setting for " + name + " with value " + value));
}

void BannerWindow::showPopup(const std::string& bannerName) {
    HV_LOG_TRACE(log::LogLevel::verbose);
    // A late request from the page must not reopen a window that has already closed.
    if (closed_) return;
    bannerName_ = bannerName;
    isVisible_ = true;
    showBound_.stop();
    // Uses the last size and position the page sent, or 500 x 400 if it sent no size.
    window_->setGeometry(frameFor(position_, width_, height_));
    window_->show();
    window_->raise();
    window_->activateWindow();
}

void BannerWindow::closePopup(BannerCloseReason result) {
    HV_LOG_TRACE(log::LogLevel::verbose);
    if (result == BannerCloseReason::cancel || result == BannerCloseReason::convert) host_.disconnect();
    // Emptying onClose_ before the call means that a nested close, or the close event below, finds
    // no callback and cannot report a second reason.
    if (auto callback = std::exchange(onClose_, nullptr)) callback(result);
    // The close event reaches windowWillClose() through the filter; the direct call that follows
    // then returns at closed_.
    if (window_) window_->close();
    // A window that was never shown may not see a close event.
    windowWillClose();
}

// Works like closePopup() with the reason ok, which does not disconnect.
void BannerWindow::close() {
    HV_LOG_TRACE(log::LogLevel::verbose);
    if (auto callback = std::exchange(onClose_, nullptr)) callback(BannerCloseReason::ok);
    if (window_) window_->close();
    windowWillClose();
}

void BannerWindow::openMyAccount() {
    HV_LOG_TRACE(log::LogLevel::verbose);
    host_.openMyAccount();
}

void BannerWindow::goLoginScreen() {
    HV_LOG_TRACE(log::LogLevel::verbose);
}

void BannerWindow::openUrl(const std::string& url, bool auth) {
    HV_LOG_TRACE(log::LogLevel::verbose);
    host_.openUrl(url, auth);
}

void BannerWindow::disconnect() {
    HV_LOG_TRACE(log::LogLevel::verbose);
    host_.disconnect();
}

bool BannerWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window_ && event->type() == QEvent::Close) windowWillClose();
    // The base filter returns false, so the event still reaches the window and closes it.
    return QObject::eventFilter(watched, event);
}

void BannerWindow::windowWillClose() {
    if (closed_) return;
    // Set before the host is called, so a close that comes back in from there ends at the check
    // above.
    closed_ = true;
    HV_LOG_TRACE(log::LogLevel::verbose);
    showBound_.stop();
    host_.setKeepOpen(this, false);
    // zone_ is empty if the window closes before show() was called.
    if (zone_) host_.windowClosing(zone_->zone);
    // A callback is still here when the user closed the window; closePopup() and close() have
    // already taken theirs.
    if (auto callback = std::exchange(onClose_, nullptr)) callback(BannerCloseReason::ok);
}

// Gathers the screen rectangles and leaves the placing to bannerWindowFrame(). Without a screen,
// `available` stays empty. The result is in doubles and is rounded to whole pixels here.
QRect BannerWindow::frameFor(const BannerPosition& position, double width, double height) const {
    const auto* screen = QGuiApplication::primaryScreen();
    std::optional<BannerRect> available;
    BannerRect whole;
    if (screen) {
        const QRect a = screen->availableGeometry();
        const QRect g = screen->geometry();
        available = BannerRect{double(a.x()), double(a.y()), double(a.width()), double(a.height())};
        whole = BannerRect{double(g.x()), double(g.y()), double(g.width()), double(g.height())};
    }
    const auto frame = bannerWindowFrame(position, width, height, available, whole);
    return QRect(qRound(frame.x), qRound(frame.y), qRound(frame.width), qRound(frame.height));
}

}  // namespace hv::ui
