#include "ui/controls/SwitchButton.h"

#include <QMouseEvent>
#include <QPainter>

#include "ui/controls/LayerAnimation.h"

namespace hv::ui {

SwitchButton::SwitchButton(QWidget* parent, QSize size) : QWidget(parent) {
    setAttribute(Qt::WA_TranslucentBackground);
    resize(size);
    rootLayer_->displayCallback = [this] { update(); };
    setupLayers();
    isInitializing_ = false;
    setEnabled(true);
}

void SwitchButton::setIsOn(bool on) {
    state = on ? 1 : 0;
    updateState();
}

void SwitchButton::setTintOnColor(const QColor& color) {
    tintOnColor_ = color;
    setupLayers();
}

void SwitchButton::setupLayers() {
    rootLayer_->frame = QRectF(rect());
    rootLayer_->backgroundColor = Qt::transparent;
    rootLayer_->removeAllSublayers();
    const QRectF root = rootLayer_->frame;
    backgroundLayer_->borderWidth = borderWidth;
    backgroundLayer_->frame =
        QRectF(clipArea, clipArea, root.width() - 2 * clipArea, root.height() - 2 * clipArea);
    backgroundLayer_->cornerRadius = backgroundLayer_->frame.height() / 2;
    rootLayer_->addSublayer(backgroundLayer_);
    rootLayer_->addSublayer(knobLayer_);
    knobLayer_->backgroundColor = Qt::white;
    knobLayer_->shadowColor = Qt::black;
    knobLayer_->shadowOpacity = 0.6;
    knobLayer_->shadowRadius = 3;
    updateState();
}

void SwitchButton::updateState() {
    const QRectF track = backgroundLayer_->frame;
    const double k = track.height() - 2 * borderWidth;
    knobLayer_->removeAllAnimations();
    const double y = rootLayer_->frame.height() * 0.5;
    double x;
    if (state == 1) {
        backgroundLayer_->borderColor = tintOnColor_;
        backgroundLayer_->backgroundColor = tintOnColor_;
        x = track.width() - k * 0.5 + clipArea * 0.5;
    } else {
        backgroundLayer_->borderColor = borderOffColor;
        backgroundLayer_->backgroundColor = backgroundOffColor;
        x = y + 1;
    }
    if (isInitializing_) {
        knobLayer_->frame = QRectF(0, 0, k, k);
        knobLayer_->frame.moveCenter(QPointF(x, y));
    } else {
        moveKnob(isAnimated, QPointF(x, y));
    }
    knobLayer_->cornerRadius = knobLayer_->frame.height() / 2;
    QPainterPath round;
    round.addEllipse(QRectF(QPointF(0, 0), knobLayer_->frame.size()));
    knobLayer_->shadowPath = round;
    update();
}

void SwitchButton::moveKnob(bool animated, QPointF to) {
    if (animated) {
        auto move = LayerAnimation::basic("position", to, 0.5);
        move->setTimingFunction(LayerAnimation::easeInEaseOut());
        knobLayer_->addAnimation(move, "knobMoveAnimation");
    }
    knobLayer_->frame.moveCenter(to);
}

void SwitchButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    Layer::renderTree(*rootLayer_, painter, height());
}

void SwitchButton::mousePressEvent(QMouseEvent* event) {
    event->accept();
    if (event->button() != Qt::LeftButton) return;
    // A disabled switch neither toggles nor tells its owner.
    if (!isEnabled()) return;
    if (state == 0 || state == 1) {
        state = 1 - state;
        updateState();
    }
    emit clicked();
}

}  // namespace hv::ui
