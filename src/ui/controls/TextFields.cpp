/*
 * Styles a set of line edits and lets two of them report back through plain observer pointers. A
 * left press in HVTextField takes the focus and calls its observer; HVTextFieldWrapper registers
 * itself there, so a click in the field or in the padding ends in textFieldClicked(), which turns
 * the border on. The pointers are not owned and may be null, in which case nothing is reported.
 * RoundedTextField keeps its own focus flag, which only changes its background colour.
 */
#include "ui/controls/TextFields.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "ui/controls/InsertionPoint.h"
#include "ui/controls/Palette.h"

namespace hv::ui {

CustomTextFieldCell::CustomTextFieldCell(QWidget* parent) : QLineEdit(parent) {
    setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
}

RoundedTextField::RoundedTextField(QWidget* parent) : QLineEdit(parent) {
    setFrame(false);
    QPalette palette = this->palette();
    // Keeps QLineEdit from filling its area, which would cover the rounded shape painted beneath
    // it.
    palette.setColor(QPalette::Base, Qt::transparent);
    setPalette(palette);
    setTextMargins(6, 0, 6, 0);
    // Return ends the edit too, so the default background can come back while the field still has
    // the keyboard focus.
    connect(this, &QLineEdit::editingFinished, this, [this] {
        isFocused_ = false;
        update();
    });
}

void RoundedTextField::setCornerRadius(double radius) {
    cornerRadius_ = radius;
    update();
}

void RoundedTextField::focusInEvent(QFocusEvent* event) {
    QLineEdit::focusInEvent(event);
    isFocused_ = true;
    update();
}

void RoundedTextField::paintEvent(QPaintEvent* event) {
    {
        // This painter must end before QLineEdit::paintEvent opens its own on the same widget,
        // hence the inner block.
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), cornerRadius_, cornerRadius_);
        painter.fillPath(shape, isFocused_ ? focusBackgroundColor : defaultBackgroundColor);
    }
    QLineEdit::paintEvent(event);
}

void HVTextField::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    setInsertionPointColor(*this, Colors::accent());
    setFocus(Qt::MouseFocusReason);
    // The press stays accepted and does not travel up to the parent, so this call is how a wrapper
    // learns of it.
    if (observer) observer->textFieldClicked();
}

void HVTextField::mouseDoubleClickEvent(QMouseEvent*) {}

HVTextFieldWrapper::HVTextFieldWrapper(QWidget* parent)
    : BaseView(parent), textField_(new HVTextField(this)) {
    // Named with its class because a virtual call made during construction does not reach a
    // further derived override.
    HVTextFieldWrapper::setup();
}

void HVTextFieldWrapper::setup() {
    textField_->observer = this;
    textField_->setFrame(false);
    QPalette palette = textField_->palette();
    palette.setColor(QPalette::Base, Qt::transparent);
    palette.setColor(QPalette::Text, Colors::primaryText());
    textField_->setPalette(palette);
    QFont body = textField_->font();
    body.setPixelSize(13);
    textField_->setFont(body);
}

void HVTextFieldWrapper::resizeEvent(QResizeEvent* event) {
    const int h = textField_->sizeHint().height();
    // A hint of 22 in a height of 44 puts the field at y = 11; a width below 24 gives it width 0
    // and not a negative one.
    textField_->setGeometry(12, (height() - h) / 2, std::max(0, width() - 24), h);
    BaseView::resizeEvent(event);
}

void HVTextFieldWrapper::textFieldClicked() {
    if (!observer) return;
    borderWidth_ = 1;
    update();
}

void HVTextFieldWrapper::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    setInsertionPointColor(*textField_, Colors::accent());
    textField_->setFocus(Qt::MouseFocusReason);
    textFieldClicked();
}

void HVTextFieldWrapper::paintEvent(QPaintEvent* event) {
    BaseView::paintEvent(event);
    if (borderWidth_ <= 0) return;
    QPainter painter(this);
    painter.setPen(QPen(Qt::black, borderWidth_));
    painter.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
}

HvSearchField::HvSearchField(QWidget* parent) : QLineEdit(parent) {
    setClearButtonEnabled(true);
}

void HvSearchField::focusInEvent(QFocusEvent* event) {
    QLineEdit::focusInEvent(event);
    setInsertionPointColor(*this, Colors::accent());
    if (firstResponderDelegate) firstResponderDelegate->searchFieldDidBecomeFirstResponder(this);
}

}  // namespace hv::ui
