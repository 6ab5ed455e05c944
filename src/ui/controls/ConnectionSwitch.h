#pragma once

#include <QWidget>
#include <memory>

#include "ui/controls/CircularActivityAnimation.h"
#include "ui/controls/ConnectionButtonState.h"
#include "ui/controls/ConnectionPowerView.h"
#include "ui/controls/ShapeLayer.h"

namespace hv::ui {

// The big round connect button: a ring and a power symbol on layers. It never changes its own state: a click
// inside the button area emits clicked(), and the owner sets buttonState from the VPN status.
class ConnectionSwitch : public QWidget, public CircularActivityAnimationDelegate {
    Q_OBJECT
    Q_PROPERTY(bool isOn READ isOn WRITE setIsOn)

  public:
    explicit ConnectionSwitch(QWidget* parent = nullptr, QSize size = QSize(100, 100));
    ~ConnectionSwitch() override;

    ConnectionButtonState buttonState() const { return buttonState_; }
    void setButtonState(ConnectionButtonState state);
    ConnectionButtonState previousState = ConnectionButtonState::off;
    ConnectionButtonDelegate* delegate = nullptr;
    // For the owner; the control animates state changes whatever it holds.
    bool isAnimated = true;

    bool isOn() const { return buttonState_ == ConnectionButtonState::on; }
    void setIsOn(bool on) { setButtonState(on ? ConnectionButtonState::on : ConnectionButtonState::off); }

    ConnectionPowerView* powerIcon() const override { return powerIcon_.get(); }
    CircularActivityAnimation* activityAnimation() const { return activityAnimation_.get(); }
    const Layer& buttonLayer() const { return *buttonLayer_; }
    const Layer& activityLayer() const { return *activityLayer_; }
    const Layer& powerIconLayer() const { return *powerIconLayer_; }
    // The click target in widget coordinates: the centred square of 70 % of the smaller side.
    QRectF buttonArea() const;

    void setupLayers();
    void updateLayers();

  signals:
    void clicked();

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    ConnectionButtonState buttonState_ = ConnectionButtonState::off;
    std::shared_ptr<Layer> rootLayer_ = std::make_shared<Layer>();
    std::shared_ptr<Layer> activityLayer_ = std::make_shared<Layer>();
    std::shared_ptr<Layer> buttonLayer_ = std::make_shared<Layer>();
    std::shared_ptr<Layer> powerIconLayer_ = std::make_shared<Layer>();
    std::unique_ptr<ConnectionPowerView> powerIcon_;
    std::unique_ptr<CircularActivityAnimation> activityAnimation_;
};

}  // namespace hv::ui
