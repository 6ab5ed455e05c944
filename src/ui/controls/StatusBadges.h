#pragma once

#include <QComboBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QWidget>

namespace hv::ui {

// What the load badge needs of a location of the lists.
struct LocationLoad {
    bool isFull = false;
    bool isStreaming = false;
    bool isDedicatedIP = false;
    int load = 0;  // percent
};

// The load badge of a location row: "FULL", nothing (streaming, dedicated IP), or the load with its image.
class LocationLoadView : public QWidget {
    Q_OBJECT
  public:
    explicit LocationLoadView(QWidget* parent = nullptr);
    QPointer<QLabel> loadLabel;
    QPointer<QLabel> imageView;
    void update(const LocationLoad& location);
    using QWidget::update;
    // The badge's text: "FULL", empty (streaming, dedicated IP) or the load followed by " %".
    static QString text(const LocationLoad& location);
};

// A server's full badge; connecting its text field fills and colours it.
class ServerFullView : public QWidget {
    Q_OBJECT
  public:
    using QWidget::QWidget;
    QLabel* textField() const { return textField_; }
    void setTextField(QLabel* field);

  private:
    QPointer<QLabel> textField_;
};

// Shows the result of one server probe.
class PingTextField : public QLabel {
    Q_OBJECT
  public:
    using QLabel::QLabel;
    void pingDidFinish(double seconds, bool failed);
};

class ConnectionMapView : public QWidget {
    Q_OBJECT
  public:
    using QWidget::QWidget;
};

// Controls that draw their own colours (no translucent desktop effects are applied to them here).
class ButtonNoBlur : public QPushButton {
    Q_OBJECT
  public:
    using QPushButton::QPushButton;
};
class PopupButtonNoBlur : public QComboBox {
    Q_OBJECT
  public:
    using QComboBox::QComboBox;
};
class ViewNoBlur : public QWidget {
    Q_OBJECT
  public:
    using QWidget::QWidget;
};

}  // namespace hv::ui
