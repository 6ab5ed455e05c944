/*
 * Draws widgets into images and compares pixels with expected colours. colorAt() and
 * countPixelsNear() take logical positions and multiply them by the image's device pixel ratio,
 * while shareUnlike() works in device pixels throughout. Both counting functions compare through
 * near(), which looks at red, green and blue separately and ignores alpha.
 */
#include "support/qt/PixelProbe.h"

#include <QPainter>
#include <cstdlib>

namespace hv::test {

QImage renderWidget(QWidget& widget, double devicePixelRatio, const QColor& background) {
    QImage image(widget.size() * devicePixelRatio, QImage::Format_ARGB32_Premultiplied);
    // Set before rendering so that the painter scales to the larger image: a 100x50 widget at
    // ratio 2 fills 200x100 pixels.
    image.setDevicePixelRatio(devicePixelRatio);
    image.fill(background);
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren | QWidget::DrawWindowBackground);
    return image;
}

QColor colorAt(const QImage& image, QPointF point) {
    const double dpr = image.devicePixelRatio();
    return image.pixelColor(int(point.x() * dpr), int(point.y() * dpr));
}

bool near(const QColor& a, const QColor& b, int tolerance) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

int countPixelsNear(const QImage& image, const QColor& color, QRectF area, int tolerance) {
    const double dpr = image.devicePixelRatio();
    // A QRect made from two corners includes the second one, hence the - 1: an area from 10 to 20
    // at ratio 2 covers pixels 20 to 39.
    const QRect pixels = area.isNull()
                             ? image.rect()
                             : QRect(QPoint(int(area.left() * dpr), int(area.top() * dpr)),
                                     QPoint(int(area.right() * dpr) - 1, int(area.bottom() * dpr) - 1))
                                   .intersected(image.rect());
    int count = 0;
    for (int y = pixels.top(); y <= pixels.bottom(); ++y) {
        for (int x = pixels.left(); x <= pixels.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (near(c, color, tolerance)) ++count;
        }
    }
    return count;
}

double shareUnlike(const QImage& shot, QPoint topLeft, const QImage& own, int tolerance) {
    if (own.isNull() || !shot.rect().contains(QRect(topLeft, own.size()))) return 1.0;
    int unlike = 0;
    for (int y = 0; y < own.height(); ++y) {
        for (int x = 0; x < own.width(); ++x) {
            if (!near(shot.pixelColor(topLeft.x() + x, topLeft.y() + y), own.pixelColor(x, y), tolerance))
                ++unlike;
        }
    }
    return double(unlike) / (double(own.width()) * own.height());
}

}  // namespace hv::test
