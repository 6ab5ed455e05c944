/*
 * Shows one dedicated IP as a row with its country image, city and address, expiry date, and
 * buttons to mark it as favourite or delete it. The constructor fills the labels once from the
 * record; only the favourite icon is updated later. Clicks on the row go to the observer, while
 * the buttons change the settings directly. Deleting does not remove the row itself: it announces
 * the change, and whoever owns the row is expected to replace it.
 */
#include "ui/dedicatedips/ManagedDIPView.h"

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QVBoxLayout>

#include "foundation/DedicatedIPs.h"
#include "foundation/Settings.h"
#include "log/Log.h"
#include "platform/NotificationCenter.h"
#include "ui/controls/Images.h"
#include "ui/controls/LocalizedText.h"
#include "ui/controls/TextHelpers.h"

namespace hv::ui {
namespace {

// A square image button that reacts to the first click of a double click only.
class SingleClickButton final : public QToolButton {
  public:
    using QToolButton::QToolButton;

  protected:
    // By default the second press of a double click would press the button again, so a quick
    // double click on the favourite button would switch it on and off. Accepting the event also
    // keeps it from the row, which would take it as a double click of its own.
    void mouseDoubleClickEvent(QMouseEvent* event) override { event->accept(); }
};

QToolButton* makeButton(QWidget* parent) {
    auto* button = new SingleClickButton(parent);
    button->setAutoRaise(true);
    button->setFocusPolicy(Qt::NoFocus);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; }"));
    button->setIconSize(QSize(24, 24));
    button->setFixedSize(ManagedDIPView::rowHeight, ManagedDIPView::rowHeight);
    return button;
}

QLabel* makeRowLabel(QWidget* parent, int pointSize, QFont::Weight weight, const QColor& color, int height) {
    auto* label = makeLabel(parent, pointSize, color, weight);
    label->setAttribute(Qt::WA_TranslucentBackground);
    // A label without text interaction ignores mouse presses, so a click on the text reaches the
    // row.
    label->setTextInteractionFlags(Qt::NoTextInteraction);
    label->setFixedHeight(height);
    // The width of the text is left out of the layout, so a long title is cut off and does not
    // force the row wider.
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    return label;
}

}  // namespace

ManagedDIPView::ManagedDIPView(std::shared_ptr<api::DedicatedIP> dedicatedIP,
                               ManagedDIPViewObserver* observer, Settings& settings,
                               NotificationCenter& center, QWidget* parent)
    : BaseView(parent),
      settings_(settings),
      center_(center),
      countryImageView_(new QLabel(this)),
      titleLabel_(makeRowLabel(this, 13, QFont::Medium, Qt::white, 15)),
      subTitleLabel_(makeRowLabel(this, 10, QFont::Light, QColor(136, 136, 152), 13)),
      favoriteButton_(makeButton(this)),
      deleteButton_(makeButton(this)),
      locationDedicatedIP_(std::make_shared<LocationDedicatedIP>(std::move(dedicatedIP))),
      observer_(observer) {
    setup();
    // Read through the member because the parameter has been moved from by now.
    const auto& record = *locationDedicatedIP_->dedicatedIP;
    // The pixel ratio is passed along so that the image fills 32 by 32 logical units sharply on a
    // high-density screen.
    countryImageView_->setPixmap(
        Images::named(QString::fromStdString(record.countryCode)).pixmap(QSize(32, 32), devicePixelRatioF()));
    titleLabel_->setText(QString::fromStdString(record.city + " (" + record.ip + ")"));
    subTitleLabel_->setText(expiryText(record.expireDate));
    deleteButton_->setIcon(Images::named(QStringLiteral("ic_trash")));
    connect(favoriteButton_, &QToolButton::clicked, this, [this] { favoriteAction(); });
    connect(deleteButton_, &QToolButton::clicked, this, [this] { deleteAction(); });
    updateFavoriteButton();
}

void ManagedDIPView::setup() {
    setObjectName(QStringLiteral("ManagedDIPView"));
    setFixedHeight(rowHeight);
    countryImageView_->setFixedSize(32, 32);
    countryImageView_->setAlignment(Qt::AlignCenter);
    favoriteButton_->setObjectName(QStringLiteral("favoriteButton"));
    deleteButton_->setObjectName(QStringLiteral("deleteButton"));

    // The title ends on the row's middle line and the subtitle starts on it.
    auto* texts = new QVBoxLayout;
    texts->setContentsMargins(0, 0, 0, 0);
    texts->setSpacing(0);
    texts->addStretch(1);
    texts->addWidget(titleLabel_);
    texts->addWidget(subTitleLabel_);
    texts->addStretch(1);
    // Items 0 and 3 are the stretches around the two labels. At a height of 56, the labels take 15
    // and 13 and leave 28, shared as 13 above and 15 below: the title spans 13 to 28 and the
    // subtitle 28 to 41.
    texts->setStretch(0, 28 - 15);
    texts->setStretch(3, 28 - 13);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(countryImageView_, 0, Qt::AlignVCenter);
    row->addSpacing(8);
    row->addLayout(texts, 1);
    row->addWidget(favoriteButton_);
    row->addWidget(deleteButton_);
}

QString ManagedDIPView::expiryText(api::Date expireDate) {
    UErrorCode status = U_ZERO_ERROR;
    // The factory hands over ownership and may return null. The date then stays empty and only the
    // label text is shown.
    std::unique_ptr<icu::DateFormat> format(
        icu::DateFormat::createDateInstance(icu::DateFormat::kLong, icu::Locale::getDefault()));
    icu::UnicodeString date;
    // ICU counts in milliseconds since 1970, so 86400 s becomes 86400000. The day shown is the one
    // in the default time zone.
    if (format) format->format(api::secondsSince1970(expireDate) * 1000.0, date, status);
    std::string text;
    date.toUTF8String(text);
    return L(QStringLiteral("ManageDIPs.ExpiresAt"), QStringLiteral("Expires at:"),
             QStringLiteral(" Expires at: (Date)")) +
           " " + QString::fromStdString(text);
}

// Left presses on the two buttons do not arrive here, since the buttons accept them. The row
// reacts to the press and does not wait for the release.
void ManagedDIPView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return BaseView::mousePressEvent(event);
    if (observer_) observer_->managedDIPViewClicked(*this);
}

void ManagedDIPView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return BaseView::mouseDoubleClickEvent(event);
    if (observer_) observer_->managedDIPViewDoubleClicked(*this);
}

void ManagedDIPView::favoriteAction() {
    settings_.favorites().toggle(locationDedicatedIP_->cacheId());
    // The icon is read back from the stored favourites and not flipped locally, so it shows what
    // the store holds after the toggle.
    updateFavoriteButton();
}

void ManagedDIPView::updateFavoriteButton() {
    favoriteImageName_ = settings_.favorites().contains(locationDedicatedIP_->cacheId())
                             ? QStringLiteral("ic_favorite_filled_yellow")
                             : QStringLiteral("ic_favorite_mac_big");
    favoriteButton_->setIcon(Images::named(favoriteImageName_));
}

void ManagedDIPView::deleteAction() {
    HV_LOG_VERBOSE("deleteAction(_:)");
    // The row stays on screen until a later rebuild, and a second click in the meantime must not
    // start another removal.
    deleteButton_->setEnabled(false);
    // Kept alive through the announcements: the rebuild they cause replaces this row.
    const auto dedicatedIP = locationDedicatedIP_->dedicatedIP;
    const auto cacheId = locationDedicatedIP_->cacheId();
    // The store drops the record and only this dedicated IP's own credential item; the others stay usable.
    settings_.dedicatedIPs().remove(dedicatedIP->token);
    // Posted after the removal, so observers that read the store no longer find the record. They
    // get a raw pointer to it, which the local shared pointer keeps valid only until this method
    // returns.
    center_.post(DedicatedIPs::RemovedNotification, dedicatedIP.get());
    center_.post(DedicatedIPs::ChangedNotification);
    // Otherwise the favourites would keep an entry for a dedicated IP that is no longer stored.
    // Using members here relies on observers not deleting the row at once: the screen's rebuild
    // defers it with deleteLater().
    settings_.favorites().remove(cacheId);
}

}  // namespace hv::ui
