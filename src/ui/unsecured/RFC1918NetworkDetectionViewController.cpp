/*
 * Shows a warning with two answers and forwards both to a `RFC1918NetworkDetectionModel`, which
 * holds the protocol and supplies the texts. The constructor creates the model first, then builds
 * the widgets and fills them from it. Each `configure` call passes the protocol to the model and
 * then refreshes the description and the first button, the two texts that depend on it. The
 * answers run on a shared copy of the model, so they can finish even if this widget is destroyed
 * on the way.
 */
#include "ui/unsecured/RFC1918NetworkDetectionViewController.h"

#include <QLabel>
#include <QVBoxLayout>

#include "log/Log.h"
#include "ui/controls/BackgroundColor.h"
#include "ui/controls/HV8YellowButton.h"
#include "ui/controls/Images.h"
#include "ui/controls/LocalizedText.h"
#include "ui/controls/Palette.h"

namespace hv::ui {

namespace {

QString qs(const std::string& text) {
    return QString::fromStdString(text);
}

void setTextColor(QLabel* label, const QColor& color) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
}

void setPixelSize(QWidget* widget, int size, bool bold = false) {
    QFont font = widget->font();
    font.setPixelSize(size);
    font.setBold(bold);
    widget->setFont(font);
}

}  // namespace

// Keeps the fallback manager and the screen model together under one shared pointer, so that
// whoever keeps the model alive also keeps the manager it refers to.
struct RFC1918NetworkDetectionViewController::Model {
    Model(const Dependencies& deps)
        : noReconnect(deps.reconnect ? nullptr
                                     : std::make_unique<connection::RFC19189ReConnectManager>(
                                           connection::RFC19189ReConnectManager::Dependencies{
                                               nullptr, deps.settings, deps.center, nullptr})),
          screen(*deps.settings, deps.shell, deps.reconnect ? *deps.reconnect : *noReconnect, deps.center) {}

    // Without a reconnection manager of the application's, the fix reconnects nothing.
    std::unique_ptr<connection::RFC19189ReConnectManager> noReconnect;
    // Must stay declared after `noReconnect`: members are initialized in declaration order, and
    // this one takes a reference to the manager. Destruction runs in reverse, so the manager also
    // outlasts it.
    connection::RFC1918NetworkDetectionModel screen;
};

RFC1918NetworkDetectionViewController::RFC1918NetworkDetectionViewController(Dependencies dependencies,
                                                                             QWidget* parent)
    : QWidget(parent),
      deps_(dependencies),
      iconLabel_(new QLabel(this)),
      titleLabel_(new QLabel(this)),
      descriptionLabel_(new QLabel(this)),
      cta1Button_(new HV8YellowButton(this)),
      cta2Button_(new HV8ClearButton(this)) {
    model_ = std::make_shared<Model>(deps_);

    setObjectName(QStringLiteral("RFC1918NetworkDetection"));
    applyBackgroundColor(this, Colors::surface());
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Colors::surface());
    setPalette(palette);

    iconLabel_->setAlignment(Qt::AlignCenter);
    iconLabel_->setPixmap(Images::named(Images::errorOutlineYellow).pixmap(64, 64));

    titleLabel_->setAlignment(Qt::AlignCenter);
    titleLabel_->setWordWrap(true);
    // Plain text keeps Qt from interpreting anything in the string as markup.
    titleLabel_->setTextFormat(Qt::PlainText);
    setPixelSize(titleLabel_, 20, true);
    setTextColor(titleLabel_, Colors::primaryText());

    descriptionLabel_->setAlignment(Qt::AlignCenter);
    descriptionLabel_->setWordWrap(true);
    descriptionLabel_->setTextFormat(Qt::PlainText);
    setPixelSize(descriptionLabel_, 14);
    // The secondary text colour is too faint on this background for a paragraph the user must read.
    setTextColor(descriptionLabel_, HalvaneColor::silver());

    QFont buttonFont = cta1Button_->font();
    buttonFont.setPixelSize(15);
    buttonFont.setBold(true);
    cta1Button_->setFont(buttonFont);
    cta1Button_->setMinimumHeight(40);
    setPixelSize(cta2Button_, 14);
    cta2Button_->setMinimumHeight(32);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(32, 24, 32, 24);
    layout->setSpacing(0);
    // Spare height is shared 3 to 4 with the stretch below the description: of 140 spare pixels,
    // about 60 go above the icon and 80 above the buttons.
    layout->addStretch(3);
    layout->addWidget(iconLabel_);
    layout->addSpacing(20);
    layout->addWidget(titleLabel_);
    layout->addSpacing(12);
    layout->addWidget(descriptionLabel_);
    layout->addStretch(4);
    layout->addWidget(cta1Button_);
    layout->addSpacing(8);
    layout->addWidget(cta2Button_);

    connect(cta1Button_, &QAbstractButton::clicked, this, [this] { secureAndReconnect(); });
    connect(cta2Button_, &QAbstractButton::clicked, this, [this] { dismiss(); });

    // The title and the ignore button do not depend on the protocol, so they are set once here and
    // `updateTexts` leaves them alone.
    titleLabel_->setText(L("NonCompliant.Wifi.Screen.Title", qs(model().title())));
    cta2Button_->setTitle(L("NonCompliant.Wifi.Screen.CTA2", qs(model().ignoreTitle())));
    updateTexts();
}

RFC1918NetworkDetectionViewController::~RFC1918NetworkDetectionViewController() = default;

const connection::RFC1918NetworkDetectionModel& RFC1918NetworkDetectionViewController::model() const {
    return model_->screen;
}

vpncore::VPNProtocol RFC1918NetworkDetectionViewController::apiProtocol() const {
    return model().apiProtocol();
}

void RFC1918NetworkDetectionViewController::configure(vpncore::VPNProtocol protocol) {
    // The model goes first, since `updateTexts` reads the protocol back from it.
    model_->screen.configure(protocol);
    updateTexts();
}

void RFC1918NetworkDetectionViewController::configure(api::APIProtocol protocol) {
    // Converts through the raw value and then uses the other overload, so both ways in refresh the
    // texts.
    configure(vpncore::vpnProtocolOrDefault(api::rawValue(protocol)));
}

void RFC1918NetworkDetectionViewController::updateTexts() {
    // WireGuard has its own description and button text; every other protocol shares the second
    // pair.
    if (model().apiProtocol() == vpncore::VPNProtocol::wireguard) {
        descriptionLabel_->setText(
            L("NonCompliant.Wifi.Wireguard.Notification.Alert.Message", qs(model().description())));
        cta1Button_->setTitle(L("NonCompliant.Wifi.Screen.CTA1.Wireguard", qs(model().fixTitle())));
    } else {
        descriptionLabel_->setText(L("NonCompliant.Wifi.Screen.Message", qs(model().description())));
        cta1Button_->setTitle(L("NonCompliant.Wifi.Screen.CTA1.IKEv2", qs(model().fixTitle())));
    }
}

void RFC1918NetworkDetectionViewController::dismiss() {
    HV_LOG_VERBOSE("dismiss()");
    // The local copy holds a reference for the length of the call. If the answer makes the router
    // delete this widget, `model_` goes with it but the model survives until the call returns, so
    // no member may be used after the call.
    auto model = model_;
    model->screen.dismiss();
}

void RFC1918NetworkDetectionViewController::secureAndReconnect() {
    HV_LOG_VERBOSE("secureAndReconnect()");
    // Held for the same reason as in `dismiss`; it also keeps the fallback manager alive while the
    // model may be using it.
    auto model = model_;
    model->screen.secureAndReconnect();
}

}  // namespace hv::ui
