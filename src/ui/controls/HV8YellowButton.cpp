/*
 * Implements a button whose text is shown by a child label and whose colours come from two stored
 * pairs, one for enabled and one for disabled. Setters, enabled changes and font changes lead to
 * updateColoring(), which pushes colours, font and text to the label and places it again. The
 * clear variants reuse this by replacing the stored values in setup(), with supressUpdateColoring
 * holding back updates until the values are complete.
 */
#include "ui/controls/HV8YellowButton.h"

#include <QEvent>

#include "ui/controls/BackgroundColor.h"
#include "ui/controls/BaseView.h"
#include "ui/controls/Palette.h"

namespace hv::ui {

HV8YellowButton::HV8YellowButton(QWidget* parent)
    : QAbstractButton(parent),
      backgroundColorEnabled_(Colors::accent()),
      backgroundColorDisabled_(Colors::disabledButtonBackground()),
      textColorEnabled_(Colors::yellowButtonText()),
      textColorDisabled_(Colors::disabledButtonText()),
      textLabel_(new QLabel(this)) {
    setProperty("hvPaintsBackground", true);
    setCursor(Qt::PointingHandCursor);
    // Virtual calls in a constructor do not reach derived overrides, so the qualified name states
    // which setup runs; derived constructors run their own afterwards.
    HV8YellowButton::setup();
}

void HV8YellowButton::setup() {
    // Mouse events pass through the label to the button, which would otherwise miss clicks on its
    // text.
    textLabel_->setAttribute(Qt::WA_TransparentForMouseEvents);
    // A label inside a button would otherwise take the button-text role.
    textLabel_->setForegroundRole(QPalette::WindowText);
    textLabel_->setAlignment(Qt::AlignCenter);
    textLabel_->setTextFormat(Qt::PlainText);
    placeLabel();
    // The flag must drop before the call below, which would otherwise return without doing
    // anything.
    supressUpdateColoring = false;
    updateColoring();
}

void HV8YellowButton::placeLabel() {
    // Leading and trailing edges of the button; the text sits 2 points above the middle.
    const int labelHeight = textLabel_->sizeHint().height();
    // With a height of 32 and a label height of 16, y is 6, leaving 6 above and 10 below.
    textLabel_->setGeometry(0, (height() - labelHeight) / 2 - 2, width(), labelHeight);
}

void HV8YellowButton::updateColoring() {
    if (supressUpdateColoring) return;
    const bool enabled = isEnabled();
    setBackgroundColor(this, enabled ? backgroundColorEnabled_ : backgroundColorDisabled_);
    QPalette palette = textLabel_->palette();
    palette.setColor(QPalette::WindowText, enabled ? textColorEnabled_ : textColorDisabled_);
    palette.setColor(QPalette::Disabled, QPalette::WindowText,
                     enabled ? textColorEnabled_ : textColorDisabled_);
    textLabel_->setPalette(palette);
    textLabel_->setFont(font());
    textLabel_->setText(titleString_);
    placeLabel();
}

void HV8YellowButton::setTitle(const QString& title) {
    setText(title);
    // The text is moved to titleString_ and then cleared from the button, so text() is empty after
    // each call. An empty title skips the block and the label keeps what it shows.
    if (!text().isEmpty()) {
        titleString_ = text();
        updateColoring();
        setText(QString());
    }
}

void HV8YellowButton::setBackgroundColorEnabled(const QColor& c) {
    backgroundColorEnabled_ = c;
    updateColoring();
}
void HV8YellowButton::setBackgroundColorDisabled(const QColor& c) {
    backgroundColorDisabled_ = c;
    updateColoring();
}
void HV8YellowButton::setTextColorEnabled(const QColor& c) {
    textColorEnabled_ = c;
    updateColoring();
}
void HV8YellowButton::setTextColorDisabled(const QColor& c) {
    textColorDisabled_ = c;
    updateColoring();
}

QSize HV8YellowButton::sizeHint() const {
    // The label is measured because the button's own text is empty. A 50 by 16 label gives 74 by
    // 32.
    const QSize text = textLabel_->sizeHint();
    return {text.width() + 24, std::max(32, text.height() + 12)};
}

void HV8YellowButton::paintEvent(QPaintEvent*) {
    paintBackground(*this, cornerRadius_);
}

void HV8YellowButton::changeEvent(QEvent* event) {
    if (event->type() == QEvent::EnabledChange || event->type() == QEvent::FontChange) updateColoring();
    QAbstractButton::changeEvent(event);
}

void HV8YellowButton::resizeEvent(QResizeEvent* event) {
    placeLabel();
    QAbstractButton::resizeEvent(event);
}

HV8ClearButton::HV8ClearButton(QWidget* parent) : HV8YellowButton(parent) {
    HV8ClearButton::setup();
}

QColor HV8ClearButton::clearTextColor() const {
    return Colors::clearButtonText();
}

void HV8ClearButton::setup() {
    // setFont() below can raise a FontChange, which reaches updateColoring() through
    // changeEvent(). The flag keeps that from applying a half-changed set of colours; the base
    // setup() clears it and applies everything once.
    supressUpdateColoring = true;
    cornerRadius_ = 0;
    QFont small = font();
    small.setPixelSize(12);
    setFont(small);
    backgroundColorEnabled_ = Qt::transparent;
    backgroundColorDisabled_ = Qt::transparent;
    textColorEnabled_ = clearTextColor();
    textColorDisabled_ = clearTextColor();
    HV8YellowButton::setup();
}

HV8WhiteClearButton::HV8WhiteClearButton(QWidget* parent) : HV8ClearButton(parent) {
    // The base constructor ran this setup while clearTextColor() still resolved to the
    // HV8ClearButton version. Running it again here picks up the override below.
    HV8ClearButton::setup();
}

QColor HV8WhiteClearButton::clearTextColor() const {
    return Colors::primaryText();
}

}  // namespace hv::ui
