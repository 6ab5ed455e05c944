/*
 * Shows the connect control by stacking three layers under a root layer and painting that tree in
 * one go. State changes, resizes and enabling all go through updateLayers, which sizes the layers
 * and hands the state to the ring; the ring reaches the power symbol through this widget as its
 * delegate. Layer frames must be set before paths are fitted, because the paths are worked out
 * from them.
 */
#include "ui/controls/ConnectionSwitch.h"

#include <QMouseEvent>
#include <QPainter>

namespace hv::ui {

ConnectionSwitch::ConnectionSwitch(QWidget* parent, QSize size) : QWidget(parent) {
    setAttribute(Qt::WA_TranslucentBackground);
    resize(size);
    rootLayer_->frame = QRectF(QPointF(0, 0), QSizeF(size));
    rootLayer_->displayCallback = [this] { update(); };
    setEnabled(true);
    // Sizes the child layers before setupLayers makes the power symbol, whose constructor fits its
    // paths to its layer's frame at once. The ring does not exist yet, so its part is skipped.
    updateLayers();
    setupLayers();
}

// The callback is cleared before anything else so that no layer can ask this half-destroyed widget
// to repaint.
ConnectionSwitch::~ConnectionSwitch() {
    // The layers go first: their running animations call back into the ring and the power symbol.
    rootLayer_->displayCallback = nullptr;
    activityLayer_->removeAllSublayers();
    powerIconLayer_->removeAllSublayers();
    activityAnimation_.reset();
    powerIcon_.reset();
}

// The new state is stored before the delegate's first call, so buttonState() already gives the new
// value there and previousState the old one. Setting the current state again does nothing.
void ConnectionSwitch::setButtonState(ConnectionButtonState state) {
    if (state == buttonState_) return;
    previousState = buttonState_;
    buttonState_ = state;
    if (delegate) delegate->connectionButtonWillChangeState(state);
    updateLayers();
    if (delegate) delegate->connectionButtonDidChangeState(state);
}

void ConnectionSwitch::setupLayers() {
    rootLayer_->removeAllSublayers();
    rootLayer_->frame = QRectF(rect());
    activityAnimation_ = std::make_unique<CircularActivityAnimation>(activityLayer_, Qt::white);
    activityAnimation_->delegate = this;
    rootLayer_->addSublayer(buttonLayer_);
    rootLayer_->addSublayer(activityLayer_);
    powerIcon_ = std::make_unique<ConnectionPowerView>(powerIconLayer_);
    rootLayer_->addSublayer(powerIconLayer_);
    updateLayers();
}

void ConnectionSwitch::updateLayers() {
    const QRectF bounds = rootLayer_->frame;
    const double side = std::min(bounds.width(), bounds.height());
    // The centred square: a 200 x 100 frame loses 50 at the left and 50 at the right, and nothing
    // above or below.
    const QRectF square = bounds.adjusted(
        (std::max(bounds.width(), side) - side) * 0.5, (std::max(bounds.height(), side) - side) * 0.5,
        -(std::max(bounds.width(), side) - side) * 0.5, -(std::max(bounds.height(), side) - side) * 0.5);
    auto inset = [&](double keep) {
        // Takes (1 - keep) of the side off each edge, so 2 * keep - 1 of it remains: with side
        // 100, 0.85 gives 70, 0.9 gives 80 and 0.59 gives 18.
        const double by = side - keep * side;
        return square.adjusted(by, by, -by, -by);
    };
    buttonLayer_->frame = inset(0.85);
    activityLayer_->frame = inset(0.9);
    powerIconLayer_->frame = inset(0.59);
    update();
    if (activityAnimation_) {
        activityAnimation_->setGlowReach(side / 2);
        activityAnimation_->parentState = buttonState_;
        activityAnimation_->update();
    }
}

QRectF ConnectionSwitch::buttonArea() const {
    const QRectF f = buttonLayer_->frame;
    // Layer frames count y upwards from the bottom edge.
    return QRectF(f.x(), rootLayer_->frame.height() - f.y() - f.height(), f.width(), f.height());
}

void ConnectionSwitch::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    Layer::renderTree(*rootLayer_, painter, height());
}

void ConnectionSwitch::mousePressEvent(QMouseEvent* event) {
    // Accepted for every mouse button, so the press does not go on to the parent widget.
    event->accept();
    if (event->button() != Qt::LeftButton) return;
    if (isEnabled() && buttonArea().contains(event->position())) emit clicked();
}

void ConnectionSwitch::resizeEvent(QResizeEvent*) {
    if (QSizeF(size()) == rootLayer_->frame.size()) return;
    rootLayer_->frame = QRectF(rect());
    updateLayers();
    if (powerIcon_) powerIcon_->layoutPaths();
    if (activityAnimation_) activityAnimation_->layoutPaths();
}

void ConnectionSwitch::changeEvent(QEvent* event) {
    if (event->type() == QEvent::EnabledChange) updateLayers();
    QWidget::changeEvent(event);
}

}  // namespace hv::ui
