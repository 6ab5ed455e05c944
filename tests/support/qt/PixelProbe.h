#pragma once

#include <QColor>
#include <QImage>
#include <QRectF>
#include <QWidget>

namespace hv::test {

// A widget drawn over an opaque background into an image at a device pixel ratio; positions below are in the
// widget's logical points.
QImage renderWidget(QWidget& widget, double devicePixelRatio, const QColor& background = Qt::black);

QColor colorAt(const QImage& image, QPointF point);

// How many device pixels inside `area` (all of the image when null) are within `tolerance` per channel of
// `color`.
int countPixelsNear(const QImage& image, const QColor& color, QRectF area = {}, int tolerance = 12);

bool near(const QColor& a, const QColor& b, int tolerance = 3);

// The share (0 to 1) of `own`, a widget's own rendering, that differs by more than `tolerance` per channel
// from `shot` at `topLeft` (device pixels): near 0 where the picture shows the widget as it draws itself. 1
// where the widget's place is not wholly inside the picture.
double shareUnlike(const QImage& shot, QPoint topLeft, const QImage& own, int tolerance = 8);

}  // namespace hv::test
