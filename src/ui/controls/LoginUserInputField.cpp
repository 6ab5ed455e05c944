/*
 * Wraps a line edit in a control that paints its own hair line and swaps the edit for a fresh one
 * when the echo mode, a colour or the placeholder changes. The constructor and those setters run
 * setup(), which does the swap. The inner field reports focus through parentControl, which sets
 * isFirstResponder_ and lets updateColors() pick the text colour. Its key events pass through the
 * control's event filter first, so editing shortcuts are handled before the field sees them. A
 * separate helper at the end turns seconds into countdown text.
 */
#include "ui/controls/LoginUserInputField.h"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QKeyEvent>
#include <QPainter>
#include <cmath>
#include <limits>

#include "log/Log.h"
#include "ui/controls/EditShortcuts.h"
#include "ui/controls/LocalizedText.h"

namespace hv::ui {

void TextFieldNoBlur::focusInEvent(QFocusEvent* event) {
    QLineEdit::focusInEvent(event);
    // Null once setup() has detached a field that is being replaced.
    if (parentControl) parentControl->didBecomeFirstResponder();
}

void TextFieldNoBlur::focusOutEvent(QFocusEvent* event) {
    QLineEdit::focusOutEvent(event);
    if (parentControl) parentControl->didResignFirstResponder();
}

LoginUserInputField::LoginUserInputField(QWidget* parent, QSize size) : QWidget(parent) {
    resize(size);
    setup();
}

void LoginUserInputField::setup() {
    // What the user typed and selected carries over to the new inner field.
    QString text;
    // selectionStart() is -1 without a selection; only then is the cursor position restored by
    // itself.
    int selectionStart = -1, selectionLength = 0, cursor = 0;
    if (normalTextField_) {
        text = normalTextField_->text();
        selectionStart = normalTextField_->selectionStart();
        selectionLength = int(normalTextField_->selectedText().size());
        cursor = normalTextField_->cursorPosition();
        // Must come before hide(): hiding a focused field takes its focus away, and the report
        // would clear isFirstResponder_, so the new field would not get the focus back.
        if (auto* old = qobject_cast<TextFieldNoBlur*>(normalTextField_.data())) old->parentControl = nullptr;
        normalTextField_->removeEventFilter(this);
        normalTextField_->hide();
        // Deleted later, not at once, because the call may come from one of the old field's own
        // signals.
        normalTextField_->deleteLater();
    }
    TextFieldNoBlur* field = isSecure_ ? new SecureTextFieldNoBlur(this) : new TextFieldNoBlur(this);
    field->parentControl = this;
    // With the default height of 30 the field starts at y = 30 - 1 - 22 = 7 and covers rows 7 to
    // 28, leaving row 29 for the hair line.
    field->setGeometry(1, height() - 1 - 22, int(std::lround(width())), 22);
    field->setFrame(false);
    field->setAttribute(Qt::WA_MacShowFocusRect, false);
    QPalette palette = field->palette();
    palette.setColor(QPalette::Base, Qt::transparent);
    field->setPalette(palette);
    field->setObjectName(accessibilityIdentifier_);
    field->installEventFilter(this);
    connect(field, &QLineEdit::textChanged, this, &LoginUserInputField::textDidChange);
    // Stored before the text and focus are restored, because both can call back into code that
    // reads normalTextField_.
    normalTextField_ = field;
    if (nextKeyView_) QWidget::setTabOrder(field, nextKeyView_);
    // The signal is already connected, so restoring a non-empty text emits textDidChange again
    // with the same text.
    field->setText(text);
    if (selectionStart >= 0) {
        field->setSelection(selectionStart, selectionLength);
    } else {
        field->setCursorPosition(cursor);
    }
    field->show();
    if (isFirstResponder_) field->setFocus();
    if (!isEnabled()) {
        // A new field has no opacity effect yet; a made-up change event lets changeEvent() dim it.
        QEvent enabledChange(QEvent::EnabledChange);
        changeEvent(&enabledChange);
    }
    updateColors();
    update();
}

void LoginUserInputField::updateColors() {
    const QColor c = isFirstResponder_ ? focusColor_ : color_;
    if (!normalTextField_) return;
    QPalette palette = normalTextField_->palette();
    palette.setColor(QPalette::Text, c);
    palette.setColor(QPalette::PlaceholderText, c);
    normalTextField_->setPalette(palette);
    // No value writes nothing. Clearing the placeholder still works, since setPlaceholderString()
    // builds a new field and that one starts without any.
    if (placeholderString_) normalTextField_->setPlaceholderText(*placeholderString_);
    update();
}

void LoginUserInputField::setStringValue(const QString& value) {
    if (!normalTextField_) return;
    // textChanged reaches textDidChange like typing does.
    normalTextField_->setText(value);
}

void LoginUserInputField::setSecure(bool secure) {
    // The echo mode is fixed by the class that setup() creates, so switching it needs a new field.
    isSecure_ = secure;
    setup();
}
void LoginUserInputField::setColor(const QColor& c) {
    color_ = c;
    setup();
}
void LoginUserInputField::setHairLineColor(const QColor& c) {
    hairLineColor_ = c;
    setup();
}
void LoginUserInputField::setFocusColor(const QColor& c) {
    focusColor_ = c;
    setup();
}
void LoginUserInputField::setPlaceholderString(std::optional<QString> placeholder) {
    placeholderString_ = std::move(placeholder);
    setup();
}

void LoginUserInputField::setAccessibilityIdentifier(const QString& identifier) {
    accessibilityIdentifier_ = identifier;
    if (normalTextField_) normalTextField_->setObjectName(identifier);
}

void LoginUserInputField::setNextKeyView(QWidget* next) {
    // Remembered because setup() has to put each new field into the tab order again. A null widget
    // leaves the present order alone.
    nextKeyView_ = next;
    if (normalTextField_ && next) QWidget::setTabOrder(normalTextField_, next);
}

void LoginUserInputField::didBecomeFirstResponder() {
    HV_LOG_VERBOSE("didBecomeFirstResponder()");
    isFirstResponder_ = true;
    updateColors();
}

void LoginUserInputField::didResignFirstResponder() {
    HV_LOG_VERBOSE("didResignFirstResponder()");
    isFirstResponder_ = false;
    updateColors();
}

bool LoginUserInputField::performKeyEquivalent(QKeyEvent* event) {
    HV_LOG_VERBOSE("performKeyEquivalent(with:)");
    // The filter passes only key presses here, but the method is public and may be given another
    // event type.
    if (event->type() != QEvent::KeyPress) return false;
    const auto action = EditShortcuts::actionFor(*event);
    return action && EditShortcuts::send(*action);
}

bool LoginUserInputField::eventFilter(QObject* watched, QEvent* event) {
    const bool keyEvent = event->type() == QEvent::ShortcutOverride || event->type() == QEvent::KeyPress;
    if (watched == normalTextField_ && keyEvent) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Accepting the override makes Qt deliver the key as a normal key press instead of
        // triggering a matching shortcut elsewhere; the press then comes back through this filter.
        if (event->type() == QEvent::ShortcutOverride && EditShortcuts::actionFor(*key)) {
            event->accept();
            return true;
        }
        // A shortcut that could not be performed goes on to the line edit as ordinary input.
        if (event->type() == QEvent::KeyPress && performKeyEquivalent(key)) return true;
    }
    return QWidget::eventFilter(watched, event);
}

void LoginUserInputField::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(QRect(0, height() - 1, width(), 1), hairLineColor_);
}

void LoginUserInputField::changeEvent(QEvent* event) {
    if (event->type() == QEvent::EnabledChange && normalTextField_) {
        if (isEnabled()) {
            // Replacing or removing an effect deletes the earlier one, so effects do not pile up.
            normalTextField_->setGraphicsEffect(nullptr);
        } else {
            auto* dim = new QGraphicsOpacityEffect(normalTextField_);
            dim->setOpacity(0.5);
            normalTextField_->setGraphicsEffect(dim);
        }
    }
    QWidget::changeEvent(event);
}

QString rateLimitCountdownText(const QString& format, double seconds) {
    // Converting a value outside the 64-bit range (or not a number) would be undefined: clamp first.
    constexpr double limit = 9223372036854775808.0;  // 2^63
    qint64 whole;
    // Not-a-number compares false with both limits and would otherwise reach the cast.
    if (std::isnan(seconds)) {
        whole = 0;
    } else if (seconds >= limit) {
        // The test is >= because 2^63 itself is one more than the largest qint64.
        whole = std::numeric_limits<qint64>::max();
    } else if (seconds < -limit) {
        whole = std::numeric_limits<qint64>::min();
    } else {
        // The cast drops the fraction: 59.9 becomes 59, and "%@ s" gives "59 s".
        whole = static_cast<qint64>(seconds);
    }
    return LocalizedText::format(format, {QString::number(whole)});
}

}  // namespace hv::ui
