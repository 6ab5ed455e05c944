/*
 * Attaches a helper object to a line edit that hides the built-in caret through a proxy style and
 * paints a coloured one after the field has painted. An event filter drives it: focus starts and
 * stops the blink timer, and paint events are taken over. The helper is a child of the field,
 * which is how later calls find it again to read or change the colour.
 */
#include "ui/controls/InsertionPoint.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPainter>
#include <QProxyStyle>
#include <QStyleHints>
#include <QTimer>

namespace hv::ui {
namespace {

class NoCaretStyle : public QProxyStyle {
  public:
    using QProxyStyle::QProxyStyle;
    int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override {
        // The metric is zeroed for the field this style is set on; other metrics pass through to
        // the base style.
        if (metric == PM_TextCursorWidth) return 0;
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
};

class InsertionPoint : public QObject {
  public:
    explicit InsertionPoint(QLineEdit& field) : QObject(&field), field_(field) {
        // Owned by the field; it outlives nothing of the field's.
        auto* style = new NoCaretStyle;
        // QWidget::setStyle() does not take ownership, so the helper becomes the style's parent
        // and frees it.
        style->setParent(this);
        field.setStyle(style);
        field.installEventFilter(this);
        connect(&blink_, &QTimer::timeout, this, [this] {
            on_ = !on_;
            field_.update();
        });
        // Moving the cursor restarts the cycle, so the caret stays visible while the user types.
        connect(&field, &QLineEdit::cursorPositionChanged, this, [this] { restartBlink(); });
    }

    QColor color;

    static InsertionPoint* of(const QLineEdit& field) {
        for (QObject* child : field.children()) {
            // The class has no Q_OBJECT macro, so qobject_cast could not identify it.
            if (auto* point = dynamic_cast<InsertionPoint*>(child)) return point;
        }
        return nullptr;
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != &field_) return false;
        switch (event->type()) {
            case QEvent::FocusIn:
                restartBlink();
                break;
            case QEvent::FocusOut:
                blink_.stop();
                break;
            case QEvent::Paint:
                // The field paints itself first (filters run before it), then the caret goes on top.
                field_.event(event);
                paint();
                return true;
            default:
                break;
        }
        return false;
    }

  private:
    void restartBlink() {
        on_ = true;
        // The flash time covers a full on and off cycle: 1000 ms means a toggle every 500 ms. With
        // 0 the timer stays stopped and on_ stays true.
        const int period = QGuiApplication::styleHints()->cursorFlashTime();
        if (period > 0 && field_.hasFocus())
            blink_.start(period / 2);
        else
            blink_.stop();
        field_.update();
    }

    void paint() {
        if (!on_ || !field_.hasFocus() || field_.hasSelectedText() || field_.isReadOnly()) return;
        const QRect cursor = field_.inputMethodQuery(Qt::ImCursorRectangle).toRect();
        if (cursor.height() <= 0) return;
        QPainter painter(&field_);
        // The caret is one unit wide, at the middle of the cursor rectangle the field reports.
        painter.fillRect(QRect(cursor.center().x(), cursor.top(), 1, cursor.height()), color);
    }

    QLineEdit& field_;
    QTimer blink_;
    bool on_ = true;
};

}  // namespace

void setInsertionPointColor(QLineEdit& field, const QColor& color) {
    InsertionPoint* point = InsertionPoint::of(field);
    if (!point) point = new InsertionPoint(field);
    point->color = color;
    field.update();
}

QColor insertionPointColor(const QLineEdit& field) {
    const InsertionPoint* point = InsertionPoint::of(field);
    return point ? point->color : QColor();
}

}  // namespace hv::ui
