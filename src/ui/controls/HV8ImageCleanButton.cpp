/*
 * Builds a button from two child labels, one for the image and one for the title, over a painted
 * background. The title is stored as the button's own text and copied to the label by
 * updateColoring, which also applies the colours and font for the enabled or disabled state and
 * then lays out the children. Changes of title, font or enabled state go through that method,
 * while a new image or size needs placeChildren alone.
 */
#include "ui/controls/HV8ImageCleanButton.h"

#include <QEvent>

#include "ui/controls/BackgroundColor.h"
#include "ui/controls/BaseView.h"
#include "ui/controls/Images.h"
#include "ui/controls/Palette.h"

namespace hv::ui {

HV8ImageCleanButton::HV8ImageCleanButton(QWidget* parent)
    : QAbstractButton(parent),
      textColorEnabled_(Colors::primaryText()),
      textColorDisabled_(Colors::secondaryText()),
      textLabel_(new QLabel(this)),
      imageView_(new QLabel(this)) {
    setProperty("hvPaintsBackground", true);
    // Named with its class because a virtual call made here could not reach a subclass's version;
    // a subclass runs its own setup from its own constructor.
    HV8ImageCleanButton::setup();
}

void HV8ImageCleanButton::setup() {
    // Mouse events pass through both labels to the button, so a click on the text or image still
    // presses it.
    textLabel_->setAttribute(Qt::WA_TransparentForMouseEvents);
    // A label inside a button would otherwise take the button-text role.
    textLabel_->setForegroundRole(QPalette::WindowText);
    imageView_->setAttribute(Qt::WA_TransparentForMouseEvents);
    textLabel_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // Markup in a title is shown as typed.
    textLabel_->setTextFormat(Qt::PlainText);
    QFont body = font();
    body.setPixelSize(13);
    setFont(body);
    updateColoring();
}

void HV8ImageCleanButton::placeChildren() {
    const int side = height();
    imageView_->setGeometry(0, 0, side, side);
    // The label starts 2 pixels right of the square image: at 120 x 24 it gets x = 26 and width
    // 94. In a button narrower than the image its width stops at 0.
    textLabel_->setGeometry(side + 2, 0, std::max(0, width() - side - 2), height());
    if (!image_.isNull()) imageView_->setPixmap(image_.pixmap(QSize(side, side), devicePixelRatioF()));
}

void HV8ImageCleanButton::updateColoring() {
    const bool enabled = isEnabled();
    setBackgroundColor(this, enabled ? backgroundColorEnabled_ : backgroundColorDisabled_);
    QPalette palette = textLabel_->palette();
    palette.setColor(QPalette::WindowText, enabled ? textColorEnabled_ : textColorDisabled_);
    // The Disabled group gets the same colour, so isEnabled() decides the label's look and not the
    // style's own grey.
    palette.setColor(QPalette::Disabled, QPalette::WindowText,
                     enabled ? textColorEnabled_ : textColorDisabled_);
    textLabel_->setPalette(palette);
    textLabel_->setFont(font());
    textLabel_->setText(title());
    placeChildren();
}

void HV8ImageCleanButton::setTitle(const QString& title) {
    setText(title);
    updateColoring();
}

void HV8ImageCleanButton::setImage(const QIcon& image) {
    image_ = image;
    placeChildren();
}

QSize HV8ImageCleanButton::sizeHint() const {
    const QSize text = textLabel_->sizeHint();
    const int h = std::max(24, text.height());
    // Matches placeChildren: a 60 x 16 text gives 86 x 24, which leaves the label exactly 60. A
    // button made taller than this needs more width too, since the image grows with the height.
    return {h + 2 + text.width(), h};
}

void HV8ImageCleanButton::paintEvent(QPaintEvent*) {
    paintBackground(*this, cornerRadius_);
}

void HV8ImageCleanButton::changeEvent(QEvent* event) {
    // updateColoring sets the label's font and not the button's, so it does not bring another
    // FontChange back here.
    if (event->type() == QEvent::EnabledChange || event->type() == QEvent::FontChange) updateColoring();
    QAbstractButton::changeEvent(event);
}

void HV8ImageCleanButton::resizeEvent(QResizeEvent* event) {
    placeChildren();
    QAbstractButton::resizeEvent(event);
}

// The base constructor has already run the full setup, so just the image is added.
HV8ReferAFriendButton::HV8ReferAFriendButton(QWidget* parent) : HV8ImageCleanButton(parent) {
    HV8ReferAFriendButton::setup();
}

void HV8ReferAFriendButton::setup() {
    setImage(Images::named(Images::giftbox));
}

}  // namespace hv::ui
