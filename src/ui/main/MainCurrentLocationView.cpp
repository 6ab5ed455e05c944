/*
 * Fills the panel that describes the connected location and keeps its traffic, protocol and
 * connection time current. update() sets the parts that change with the location, while
 * updateStatistics() rewrites the figures once a second from the bandwidth monitor. The timer is
 * meant to run only between startUpdating() and stopUpdating(), while the panel is visible and the
 * machine is awake; keepUpdating_, asleep_ and isVisible() carry these three conditions, and
 * resumeIfSeen() tests them together. The free functions at the top turn byte counts and seconds
 * into text.
 */
#include "ui/main/MainCurrentLocationView.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QResizeEvent>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "api/core/API.h"
#include "connection/BandwidthMonitor.h"
#include "connection/ConnectionManager.h"
#include "foundation/Settings.h"
#include "log/Log.h"
#include "platform/Clock.h"
#include "platform/qt/LogindSleepWatcher.h"
#include "shell/AppDelegate.h"
#include "shell/Locations.h"
#include "ui/controls/Images.h"
#include "ui/controls/LocalizedText.h"
#include "ui/controls/Palette.h"
#include "ui/controls/TextHelpers.h"
#include "ui/main/MainLocations.h"

namespace hv::ui {

// Divides by 1000 until the value is no more than 1000 of a unit. 1500 bytes give 1.5 in the
// second unit, while exactly 1000 stay 1000 in the first, as the test includes equality. The loop
// counts through the enumerators, so they have to run without gaps from zero up to yb.
BandwidthAmount bestBandwidthUnit(std::uint64_t bytes) {
    const double b = static_cast<double>(bytes);
    double scale = 1;
    for (int unit = 0; unit < static_cast<int>(BandwidthUnit::yb); ++unit) {
        if (b / (scale * 1000) <= 1) return {static_cast<BandwidthUnit>(unit), b / scale};
        scale *= 1000;
    }
    return {BandwidthUnit::yb, b / scale};
}

// Decimals appear only for gb values below 101: 5.678 becomes "5.68", 42.37 becomes "42.4" and
// 101.9 becomes "101". Other units are cut, not rounded, so 999.9 reads "999".
QString bandwidthText(double value, BandwidthUnit unit) {
    const auto n = static_cast<long long>(std::trunc(value));
    QString number;
    if (unit == BandwidthUnit::gb && n < 101)
        number = QString::asprintf(n < 10 ? "%0.2f" : "%0.1f", value);
    else
        number = QString::number(n);
    return number + " " + QString::fromUtf8(rawValue(unit).data(), rawValue(unit).size());
}

// Takes start minus now, so a past start is negative. For -3725.4 the seconds are 3725: one hour,
// 62 - 60 = 2 minutes and 5 seconds, or "01:02:05". Hours do not wrap at a day; a hundred hours
// read "100:00:00".
QString elapsedTimeText(double intervalSinceNow) {
    // A start in the future (the clock was set back) reads as no time at all.
    const auto s = std::max<long long>(0, static_cast<long long>(std::trunc(-intervalSinceNow)));
    const long long hours = s / 3600;
    return QString::asprintf("%02lld:%02lld:%02lld", hours, s / 60 - 60 * hours, s % 60);
}

namespace {

// This caption and the two below are looked up once and then kept, because updateStatistics()
// needs them every second. A language change while the program runs does not reach them.
const QString& downloadedCaption() {
    static const QString text = L("BandwidthViewDownloaded", "Downloaded");
    return text;
}
const QString& uploadedCaption() {
    static const QString text = L("BandwidthViewUploaded", "Uploaded");
    return text;
}
const QString& connectedCaption() {
    static const QString text = L("BandwidthViewConnected", "Connected");
    return text;
}

void setElided(QLabel& label, const QString& text) {
    label.setToolTip(text);
    // A label that has not been laid out yet can be very narrow, so at least 260 is used as the
    // width. Cutting in the middle keeps both the caption and the end of the address readable.
    label.setText(label.fontMetrics().elidedText(text, Qt::ElideMiddle, std::max(label.width(), 260)));
}

constexpr int kPopoverWidth = 340;
constexpr int kSideMargin = 16;
constexpr int kNameRowSpacing = 8;

// Each line shortened in the middle to `room` points; the tool tip has the whole text.
void setElidedLines(QLabel& label, const QString& text, int room) {
    label.setToolTip(text);
    // Splitting and joining at the same character keeps the line breaks of the name, and each line
    // gets the full room.
    QStringList lines = text.split(QLatin1Char('\n'));
    for (auto& line : lines) line = label.fontMetrics().elidedText(line, Qt::ElideMiddle, room);
    label.setText(lines.join(QLatin1Char('\n')));
}

}  // namespace

// Builds the widgets without any location data; update() and updateStatistics() fill them later.
// The timer is set up here but not started.
MainCurrentLocationView::MainCurrentLocationView(const ScreenContext& context, QWidget* parent)
    : QWidget(parent), context_(context) {
    setObjectName(QStringLiteral("connectedLocationView"));
    backgroundTimer_.setInterval(1000);
    connect(&backgroundTimer_, &QTimer::timeout, this, &MainCurrentLocationView::updateStatistics);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(kSideMargin, 4, kSideMargin, 4);
    layout->setSpacing(4);
    connectedToLabel = makeLabel(this, 9, Colors::secondaryText());
    layout->addWidget(connectedToLabel, 0, Qt::AlignHCenter);
    auto* nameRow = new QHBoxLayout;
    nameRow->setSpacing(kNameRowSpacing);
    countryImageView = new QLabel(this);
    countryImageView->setFixedSize(28, 21);
    countryNameLabel = makeLabel(this, 13, Colors::primaryText(), QFont::Bold);
    countryNameLabel->setObjectName(QStringLiteral("countryNameLabel"));
    favoriteButton = new QPushButton(this);
    favoriteButton->setObjectName(QStringLiteral("favoriteButton"));
    // A click switches the checked state by itself, and the style sheet turns that state into the
    // star's colour. update() sets it again from the stored favourites.
    favoriteButton->setCheckable(true);
    favoriteButton->setFlat(true);
    favoriteButton->setFixedSize(24, 24);
    favoriteButton->setStyleSheet(
        QStringLiteral("QPushButton { border: none; color: #9a9aab; font-size: 17px; } QPushButton:checked { "
                       "color: #f7c605; }"));
    favoriteButton->setText(QString::fromUtf8("\u2605"));
    // The stretch here and the one after the star share the spare width equally and so centre the
    // row.
    nameRow->addStretch();
    nameRow->addWidget(countryImageView);
    nameRow->addWidget(countryNameLabel);
    nameRow->addWidget(favoriteButton);
    nameRow->addStretch();
    layout->addLayout(nameRow);
    vpnIPLabel = makeLabel(this, 9, Colors::secondaryText());
    vpnIPLabel->setObjectName(QStringLiteral("vpnIPLabel"));
    localIPLabel = makeLabel(this, 9, Colors::secondaryText());
    localIPLabel->setObjectName(QStringLiteral("localIPLabel"));
    layout->addWidget(vpnIPLabel, 0, Qt::AlignHCenter);
    layout->addWidget(localIPLabel, 0, Qt::AlignHCenter);
    auto* grid = new QGridLayout;
    grid->setContentsMargins(0, 10, 0, 0);
    grid->setHorizontalSpacing(24);
    grid->setVerticalSpacing(10);
    downStreamView = makeLabelView();
    upStreamView = makeLabelView();
    protocolView = makeLabelView();
    connectedTimeView = makeLabelView();
    downStreamView->setObjectName(QStringLiteral("downStreamView"));
    upStreamView->setObjectName(QStringLiteral("upStreamView"));
    protocolView->setObjectName(QStringLiteral("protocolView"));
    connectedTimeView->setObjectName(QStringLiteral("connectedTimeView"));
    grid->addWidget(downStreamView, 0, 0);
    grid->addWidget(upStreamView, 0, 1);
    grid->addWidget(protocolView, 1, 0);
    grid->addWidget(connectedTimeView, 1, 1);
    layout->addLayout(grid);
    layout->addStretch();
}

MainCurrentLocationView::~MainCurrentLocationView() {
    backgroundTimer_.stop();
}

// Makes one cell of the grid: the bold upper label takes the value and the small lower one its
// caption. Both stay empty until the first updateStatistics().
LabelView* MainCurrentLocationView::makeLabelView() {
    auto* view = new LabelView(this);
    auto* layout = new QVBoxLayout(view);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    view->titleTextField = makeLabel(view, 14, Colors::primaryText(), QFont::Bold);
    view->subTitleTield = makeLabel(view, 9, Colors::secondaryText());
    view->titleTextField->setAlignment(Qt::AlignCenter);
    view->subTitleTield->setAlignment(Qt::AlignCenter);
    layout->addWidget(view->titleTextField);
    layout->addWidget(view->subTitleTield);
    return view;
}

NotificationCenter& MainCurrentLocationView::center() const {
    return notificationCenter(context_);
}

// Refills everything that depends on the location. When not connected, or when the location is
// unknown, it returns and leaves the earlier content standing. The name hides QWidget::update(),
// so a call on this type does not ask for a repaint.
void MainCurrentLocationView::update() {
    if (!context_.manager || context_.manager->vpnStatus() != vpncore::VpnConnectionStatus::connected) return;
    auto& settings = screenSettings(context_);
    const auto id = settings.connectedLocationId();
    if (!id) return;
    const auto location = locationResolver(context_).location(*id);
    if (!location) return;

    const auto kind = location->kind();
    // Locations of these two kinds get no star. This has to be settled before fitName() below,
    // which gives the name the star's room when it is hidden.
    if (kind == LocationProtocol::Kind::smart || kind == LocationProtocol::Kind::server) {
        favoriteButton->setVisible(false);
    } else {
        favoriteButton->setVisible(true);
        favoriteButton->setChecked(location->isFavorite(settings.favorites()));
    }

    const auto code = location->countryCode();
    const auto city = MainLocation::city(*location);
    QString name;
    if (!code.empty()) {
        const QIcon flag = Images::named(QString::fromStdString(code));
        // A country without an image gets an empty pixmap, which also removes the previous flag.
        countryImageView->setPixmap(flag.isNull() ? QPixmap() : flag.pixmap(countryImageView->size()));
        const QString base = kind == LocationProtocol::Kind::dedicatedIP
                                 ? L("General.DedicatedIP", "Dedicated IP") + "\n"
                                 : MainLocation::countryName(*location);
        // With a city the result is, for example, "Paris, France"; without one it is the base
        // alone.
        name = city && !city->empty() ? QString::fromStdString(*city) + ", " + base : base;
    } else {
        countryImageView->clear();
        name = city ? QString::fromStdString(*city) : QString();
    }
    connectedToLabel->setText(L("MainViewControllerCurrLocationConnectedTo", "Connected to:"));

    if (const auto ip = location->ip()) {
        setElided(*vpnIPLabel,
                  L("Main.Location.Current.vpnIp", "VPN IP:") + " " + QString::fromStdString(*ip));
        vpnIPLabel->setVisible(true);
    } else {
        vpnIPLabel->setVisible(false);
    }
    const auto* status = context_.api ? &context_.api->status() : nullptr;
    // The local address comes from the API status and its row stays hidden until a status with a
    // location is there.
    if (status && *status && (*status)->location) {
        setElided(*localIPLabel, L("Main.Location.Current.localIp", "LOCAL IP:") + " " +
                                     QString::fromStdString((*status)->location->ip));
        localIPLabel->setVisible(true);
    } else {
        localIPLabel->setVisible(false);
    }
    // The uncut name is kept, because fitName() has to start from the full text each time; one
    // already shortened could not grow again when the panel widens.
    name_ = name;
    fitName();
}

// The name row (flag, name, star) stays inside the panel, which is never wider than the popover; a hidden
// star takes no room. Fitted again whenever the panel's width changes: a panel filled before it was first
// laid out (connected while the popover was closed) would otherwise keep a name cut for a placeholder width.
void MainCurrentLocationView::fitName() {
    // At a width of 340 the row has 340 - 32 = 308. The flag and its gap take 36 and a visible
    // star with its gap 32, which leaves 240 for the name, or 272 without the star.
    const int row = std::min(width(), kPopoverWidth) - 2 * kSideMargin;
    // isVisibleTo() tells whether the star would show with the panel, so the result is right even
    // while the panel itself is hidden; isVisible() would be false then.
    const int star = favoriteButton->isVisibleTo(this) ? favoriteButton->width() + kNameRowSpacing : 0;
    setElidedLines(*countryNameLabel, name_, row - countryImageView->width() - kNameRowSpacing - star);
}

void MainCurrentLocationView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // A change of height alone does not affect the room, and before the first update() there is no
    // name to fit.
    if (event->size().width() != event->oldSize().width() && !name_.isEmpty()) fitName();
}

// May be called repeatedly: the tokens and keepUpdating_ keep a second call from registering or
// starting anything again. On a hidden panel it only records the wish to update, and showEvent()
// starts the timer later.
void MainCurrentLocationView::startUpdating() {
    if (!sleepToken_) {
        sleepToken_ = center().addObserver(LogindSleepWatcher::willSleep, [this](const Notification&) {
            // Runs directly on the panel's own thread and is queued to it from any other, so
            // labels and timer are touched only there.
            QMetaObject::invokeMethod(this, [this] { willEnterSleep(); });
        });
        wakeToken_ = center().addObserver(LogindSleepWatcher::didWake, [this](const Notification&) {
            QMetaObject::invokeMethod(this, [this] { didWakeFromSleep(); });
        });
    }
    if (keepUpdating_) return;
    keepUpdating_ = true;
    resumeIfSeen();
}

// asleep_ is cleared too: with the wake observer gone nothing else would reset it, and the next
// startUpdating() would never start the timer.
void MainCurrentLocationView::stopUpdating() {
    sleepToken_.reset();
    wakeToken_.reset();
    backgroundTimer_.stop();
    keepUpdating_ = false;
    asleep_ = false;
}

void MainCurrentLocationView::resumeIfSeen() {
    // Nobody sees a hidden panel: it is refreshed when it shows again.
    if (!keepUpdating_ || asleep_ || !isVisible() || backgroundTimer_.isActive()) return;
    // The timer fires for the first time only after a full second, so the figures are refreshed at
    // once to avoid showing old ones.
    updateStatistics();
    backgroundTimer_.start();
}

void MainCurrentLocationView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    resumeIfSeen();
}

void MainCurrentLocationView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // A minimised window also sends a hide event while isVisible() stays true; the timer then runs
    // on.
    if (!isVisible()) backgroundTimer_.stop();
}

// Reads the monitor and rewrites all four cells. A monitor or clock set on the object takes
// precedence over the shared monitor and the system clock.
void MainCurrentLocationView::updateStatistics() {
    ++refreshes_;
    const auto& monitor = monitor_ ? monitor_ : connection::BandwidthMonitor::shared();
    const auto usage = monitor->sessionUsage();
    const auto down = bestBandwidthUnit(usage.received);
    const auto up = bestBandwidthUnit(usage.sent);
    downStreamView->titleTextField->setText(bandwidthText(down.value, down.unit));
    downStreamView->subTitleTield->setText(downloadedCaption());
    upStreamView->titleTextField->setText(bandwidthText(up.value, up.unit));
    upStreamView->subTitleTield->setText(uploadedCaption());
    protocolView->titleTextField->setText(
        QString::fromStdString(std::string(api::displayName(monitor->currentProtocol()))));
    protocolView->subTitleTield->setText(L("GeneralSettings.protocolTitle", "Protocol"));
    const auto now = (clock_ ? *clock_ : Clock::system()).now();
    // Start minus now, the sign elapsedTimeText() expects: a session begun ten minutes ago gives
    // -600 and reads "00:10:00".
    const double since = std::chrono::duration<double>(monitor->initalUsage().date - now).count();
    connectedTimeView->titleTextField->setText(elapsedTimeText(since));
    connectedTimeView->subTitleTield->setText(connectedCaption());
}

void MainCurrentLocationView::willEnterSleep() {
    HV_LOG_VERBOSE("willEnterSleep()");
    // Set even when the timer is idle because the panel is hidden, so that a show event before
    // waking does not start it.
    if (keepUpdating_) asleep_ = true;
    if (!backgroundTimer_.isActive()) return;
    // One last refresh leaves the figures from just before sleep on the panel.
    updateStatistics();
    backgroundTimer_.stop();
}

void MainCurrentLocationView::didWakeFromSleep() {
    HV_LOG_VERBOSE("didWakeFromSleep()");
    // Cleared before the visibility test, so a panel that is hidden at wake-up can resume through
    // showEvent().
    asleep_ = false;
    // Only the timer is started here, so the figures from before sleep stay for one more second.
    if (keepUpdating_ && isVisible()) backgroundTimer_.start();
}

}  // namespace hv::ui
