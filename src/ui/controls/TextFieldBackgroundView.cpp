#include "ui/controls/TextFieldBackgroundView.h"

#include <QGraphicsOpacityEffect>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

#include "log/Log.h"
#include "ui/controls/EditShortcuts.h"
#include "ui/controls/Images.h"
#include "ui/controls/LoginUserInputField.h"
#include "ui/controls/Palette.h"

namespace hv::ui {
namespace {

const QColor kSystemGray(142, 142, 147);
const QColor kSystemLightGray(Qt::lightGray);

}  // namespace

QPixmap tintedIcon(const QIcon& icon, QSizeF size, double dpr, const QColor& color) {
    QPixmap pixmap = icon.pixmap(size.toSize(), dpr);
    QPainter painter(&pixmap);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(QRectF(QPointF(0, 0), size), color);
    return pixmap;
}

TextFieldBackgroundView::TextFieldBackgroundView(QWidget* parent, QSize size) : QWidget(parent) {
    resize(size);
    layoutSubviews();
}

void TextFieldBackgroundView::layoutSubviews() {
    HV_LOG_VERBOSE("layoutSubviews()");
    QString text;
    int selectionStart = -1, selectionLength = 0, cursor = 0;
    // The field it replaces: the new one takes its place in the window's tab order.
    QPointer<QLineEdit> previous = normalTextField_;
    if (normalTextField_) {
        text = normalTextField_->text();
        selectionStart = normalTextField_->selectionStart();
        selectionLength = int(normalTextField_->selectedText().size());
        cursor = normalTextField_->cursorPosition();
        if (auto* old = qobject_cast<TextFieldNoBlur*>(normalTextField_.data())) old->parentControl = nullptr;
        normalTextField_->removeEventFilter(this);
        normalTextField_->disconnect(this);
        normalTextField_->hide();
        normalTextField_->deleteLater();
    }
    const double h = height(), w = width();
    const double scale = devicePixelRatioF();
    HV_LOG_DEBUG("backingScale: " + std::to_string(scale));
    const double s = 0.4 * h, m = (h - s) / 2;
    double x = 8, r = 8;
    iconFrame_ = QRectF();
    errorFrame_ = QRectF();
    if (!iconImage_.isNull()) {
        x = s + m + 8;
        iconFrame_ = QRectF(m, m, s, s);
    }
    if (errorString && !Images::named(Images::errorOutlineYellow).isNull()) {
        r = s + m;
        errorFrame_ = QRectF(w - (s + m), m, s, s);
    }
    auto* field = isSecure_ ? new SecureTextFieldNoBlur(this) : new TextFieldNoBlur(this);
    fieldFrame_ = QRectF(std::round(x), std::round((h - 28) / 2), std::round(w - x - r), 22);
    field->setGeometry(int(fieldFrame_.x()), int(h - fieldFrame_.y() - fieldFrame_.height()),
                       int(fieldFrame_.width()), 22);
    if (placeholderString_) {
        field->setPlaceholderText(*placeholderString_);
    }
    QPalette palette = field->palette();
    palette.setColor(QPalette::PlaceholderText, kSystemLightGray);
    palette.setColor(QPalette::Text, Colors::primaryText());
    palette.setColor(QPalette::Base, Qt::transparent);
    field->setPalette(palette);
    field->setFrame(false);
    field->installEventFilter(this);
    // A new widget joins the end of its window's tab order; Tab from it must reach what followed the old one.
    if (previous) QWidget::setTabOrder(previous, field);
    normalTextField_ = field;
    field->setText(text);
    // Connected after the carried-over text went in: a layout pass is no typing.
    connect(field, &QLineEdit::textEdited, this, &TextFieldBackgroundView::textChanged);
    connect(field, &QLineEdit::editingFinished, this, &TextFieldBackgroundView::editingFinished);
    connect(field, &QLineEdit::returnPressed, this, &TextFieldBackgroundView::returnPressed);
    if (selectionStart >= 0) {
        field->setSelection(selectionStart, selectionLength);
    } else {
        field->setCursorPosition(cursor);
    }
    field->show();
    if (isFirstResponder_) field->setFocus();
    update();
}

void TextFieldBackgroundView::setStringValue(const QString& value) {
    if (normalTextField_) normalTextField_->setText(value);
}

void TextFieldBackgroundView::setSecure(bool secure) {
    isSecure_ = secure;
    layoutSubviews();
}

void TextFieldBackgroundView::setIconImage(const QIcon& icon) {
    iconImage_ = icon;
    layoutSubviews();
}

void TextFieldBackgroundView::setPlaceholderString(std::optional<QString> placeholder) {
    placeholderString_ = std::move(placeholder);
    layoutSubviews();
}

void TextFieldBackgroundView::setRoundCorners(int value) {
    roundCorner_ = value == 1 ? RoundCorner::top : value == 2 ? RoundCorner::bottom : RoundCorner::none;
    layoutSubviews();
}

bool TextFieldBackgroundView::becomeFirstResponder() {
    HV_LOG_VERBOSE("becomeFirstResponder()");
    isFirstResponder_ = true;
    if (!normalTextField_) return false;
    normalTextField_->setFocus();
    return true;
}

bool TextFieldBackgroundView::resignFirstResponder() {
    HV_LOG_VERBOSE("resignFirstResponder()");
    isFirstResponder_ = false;
    if (normalTextField_) normalTextField_->clearFocus();
    return true;
}

bool TextFieldBackgroundView::performKeyEquivalent(QKeyEvent* event) {
    const auto action = EditShortcuts::actionFor(*event);
    return action && event->type() == QEvent::KeyPress && EditShortcuts::send(*action);
}

bool TextFieldBackgroundView::eventFilter(QObject* watched, QEvent* event) {
    const bool keyEvent = event->type() == QEvent::ShortcutOverride || event->type() == QEvent::KeyPress;
    if (watched == normalTextField_ && keyEvent) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (event->type() == QEvent::ShortcutOverride && EditShortcuts::actionFor(*key)) {
            event->accept();
            return true;
        }
        if (event->type() == QEvent::KeyPress && performKeyEquivalent(key)) return true;
    }
    return QWidget::eventFilter(watched, event);
}

void TextFieldBackgroundView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box =
        QRectF(rect()).adjusted(borderWidth / 2, borderWidth / 2, -borderWidth / 2, -borderWidth / 2);
    const double radius = roundCorner_ == RoundCorner::none ? 0 : cornerRadius;
    QPainterPath shape;
    shape.addRoundedRect(box, radius, radius);
    if (roundCorner_ != RoundCorner::none) {
        // Only the two corners of one edge are round: square off the other half.
        QPainterPath half;
        const bool top = roundCorner_ == RoundCorner::top;
        half.addRect(QRectF(box.left(), top ? box.center().y() : box.top(), box.width(), box.height() / 2));
        shape = shape.united(half).simplified();
    }
    painter.fillPath(shape, HalvaneColor::midnight());
    painter.strokePath(shape, QPen(Colors::surface(), borderWidth));
    const double h = height();
    auto toWidget = [h](const QRectF& f) {
        return QRectF(f.x(), h - f.y() - f.height(), f.width(), f.height());
    };
    if (!iconFrame_.isNull()) {
        painter.drawPixmap(toWidget(iconFrame_).topLeft(),
                           tintedIcon(iconImage_, iconFrame_.size(), devicePixelRatioF(), kSystemGray));
    }
    if (!errorFrame_.isNull()) {
        painter.drawPixmap(toWidget(errorFrame_).topLeft(),
                           tintedIcon(Images::named(Images::errorOutlineYellow), errorFrame_.size(),
                                      devicePixelRatioF(), kSystemGray));
    }
}

PasswordStrengthIndicator::PasswordStrengthIndicator(QWidget* parent) : QWidget(parent) {}

void PasswordStrengthIndicator::setStrengthScore(int score) {
    strengthScore_ = score;
    update();
}

QColor PasswordStrengthIndicator::fillColor(int score) {
    if (score < 2) return {255, 59, 48};
    if (score == 2) return {255, 149, 0};
    if (score == 3) return {255, 204, 0};
    // Scores above 5 are drawn as the full green bar.
    return {40, 205, 65};
}

void PasswordStrengthIndicator::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const double width = std::floor(this->width() * (strengthScore_ * 20 / 100.0));
    if (width <= 0) return;
    painter.fillRect(QRectF(0, 0, std::min<double>(width, this->width()), height()),
                     fillColor(strengthScore_));
}

void PasswordStrengthIndicator::changeEvent(QEvent* event) {
    if (event->type() == QEvent::EnabledChange) {
        if (isEnabled()) {
            setGraphicsEffect(nullptr);
        } else {
            auto* dim = new QGraphicsOpacityEffect(this);
            dim->setOpacity(0.5);
            setGraphicsEffect(dim);
        }
    }
    QWidget::changeEvent(event);
}

}  // namespace hv::ui
