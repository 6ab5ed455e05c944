/*
 * Draws a turning open ring from a small layer tree: setupLayers() puts the ring under a root
 * layer, startAnimation() turns it without end, and paintEvent() renders the tree.
 */
#include "ui/controls/ActivitySpinner.h"

#include <QPainter>
#include <cmath>

#include "ui/controls/LayerAnimation.h"

namespace hv::ui {

ActivitySpinner::ActivitySpinner(QWidget* parent, QSize size) : QWidget(parent) {
    setAttribute(Qt::WA_TranslucentBackground);
    resize(size);
    rootLayer_->displayCallback = [this] { update(); };
    setupLayers();
}

void ActivitySpinner::setupLayers() {
    rootLayer_->frame = QRectF(rect());
    rootLayer_->removeAllSublayers();
    cirlceLayer->frame = QRectF(rect());
    const double w = cirlceLayer->frame.width();
    const double h = cirlceLayer->frame.height();
    // At the default 40 x 40 the radius is (40 - 5) * 0.5 = 17.5, so a stroke 5 wide ends right at
    // the edge.
    cirlceLayer->setArc({QPointF(w * 0.5, h * 0.5), (w - 5) * 0.5, -90, 270});
    cirlceLayer->fillColor = Qt::transparent;
    cirlceLayer->strokeColor = color;
    cirlceLayer->lineWidth = lineWidth;
    cirlceLayer->roundCaps = true;
    // Leaving out the first and last tenth of the circle opens a gap of 36 + 36 = 72 degrees.
    cirlceLayer->strokeStart = 0.1;
    cirlceLayer->strokeEnd = 0.9;
    rootLayer_->addSublayer(cirlceLayer);
}

void ActivitySpinner::startAnimation() {
    auto turn = LayerAnimation::basic("transform.rotation", 0.0, -2 * M_PI, 2.0);
    turn->setRepeatForever();
    cirlceLayer->addAnimation(turn, "activityRotation");
}

void ActivitySpinner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    Layer::renderTree(*rootLayer_, painter, height());
}

}  // namespace hv::ui
