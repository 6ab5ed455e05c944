#pragma once

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <memory>

#include "foundation/Bandwidth.h"
#include "platform/NotificationCenter.h"
#include "ui/controls/HV8NavigationBar.h"
#include "ui/main/ScreenFactory.h"

namespace hv {
class Clock;
namespace connection {
class BandwidthMonitor;
}
}  // namespace hv

namespace hv::ui {

// A byte count in the largest unit (steps of 1000) in which it is more than 1; the boundary stays in the
// smaller unit (1000 bytes are 1000 B).
struct BandwidthAmount {
    BandwidthUnit unit = BandwidthUnit::b;
    double value = 0;
};
BandwidthAmount bestBandwidthUnit(std::uint64_t bytes);
// "512 MB", "7.25 GB", "45.3 GB", "101 GB": only gigabytes below 101 get decimals.
QString bandwidthText(double value, BandwidthUnit unit);
// "hh:mm:ss" since a past moment (`intervalSinceNow` is negative); hours may have more digits.
QString elapsedTimeText(double intervalSinceNow);

// The panel that takes the location picker's place on the main screen while the VPN is connected: the
// location with its flag and favourite star, the tunnel's and the user's public address, and, refreshed once
// a second while it is seen, the bytes down and up since the tunnel came up, the protocol and the time
// connected. The refresh pauses while the machine sleeps and while the panel is hidden (the popover closed);
// it catches up at once when the panel shows again.
class MainCurrentLocationView : public QWidget {
    Q_OBJECT
  public:
    explicit MainCurrentLocationView(const ScreenContext& context, QWidget* parent = nullptr);
    ~MainCurrentLocationView() override;

    // Fills the location part; nothing unless the VPN is connected and its location is known.
    void update();
    void startUpdating();
    // The main screen's stop: no sleep and wake observers, no timer.
    void stopUpdating();
    void updateStatistics();
    void willEnterSleep();
    void didWakeFromSleep();

    bool keepUpdating() const { return keepUpdating_; }
    bool isRefreshing() const { return backgroundTimer_.isActive(); }
    // Tests point the panel at their own monitor and clock.
    void setBandwidthMonitor(std::shared_ptr<connection::BandwidthMonitor> monitor) {
        monitor_ = std::move(monitor);
    }
    void setClock(const Clock* clock) { clock_ = clock; }
    void setRefreshIntervalMs(int ms) { backgroundTimer_.setInterval(ms); }
    int refreshes() const { return refreshes_; }

    QPointer<QLabel> connectedToLabel;
    QPointer<QLabel> countryImageView;
    QPointer<QLabel> countryNameLabel;
    QPointer<QPushButton> favoriteButton;
    QPointer<QLabel> vpnIPLabel;
    QPointer<QLabel> localIPLabel;
    QPointer<LabelView> upStreamView;
    QPointer<LabelView> downStreamView;
    QPointer<LabelView> protocolView;
    QPointer<LabelView> connectedTimeView;

  protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    LabelView* makeLabelView();
    void fitName();
    void resumeIfSeen();
    NotificationCenter& center() const;

    ScreenContext context_;
    std::shared_ptr<connection::BandwidthMonitor> monitor_;
    const Clock* clock_ = nullptr;
    QTimer backgroundTimer_;
    bool keepUpdating_ = false;
    bool asleep_ = false;
    int refreshes_ = 0;
    QString name_;  // the location's whole name; the label shows it shortened to the row
    NotificationCenter::Token sleepToken_, wakeToken_;
};

}  // namespace hv::ui
