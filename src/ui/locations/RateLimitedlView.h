#pragma once

#include <QLabel>
#include <QTimer>
#include <functional>
#include <optional>

#include "api/core/Date.h"
#include "api/core/Endpoint.h"
#include "platform/Clock.h"

namespace hv::ui {

// The overlay of a location list while the API refuses an endpoint (HTTP 429): "Whoops! Too many
// requests." with the whole seconds left, counted down once a second and hidden when the limit is over.
class RateLimitedlView : public QWidget {
    Q_OBJECT
  public:
    // The end of the limit of an endpoint, present only while it is in force.
    using LimitSource = std::function<std::optional<api::Date>(api::Endpoint)>;

    RateLimitedlView(LimitSource limit, const Clock& clock, QWidget* parent = nullptr);

    // Ignored while a countdown runs, and when the endpoint is not limited. The completion is called with
    // true when the countdown ends.
    void startCountdown(api::Endpoint endpoint, std::function<void(bool)> completion = nullptr);
    bool isCounting() const { return countdownTimer_.isActive(); }
    QLabel* textField() const { return textField_; }

    // One step of the countdown (the timer's, every second).
    void tick();

  private:
    LimitSource limit_;
    const Clock& clock_;
    QLabel* textField_;
    QTimer countdownTimer_;
    api::Endpoint endpoint_ = api::Endpoint::servers;
    std::function<void(bool)> rateLimitCompletion_;
};

}  // namespace hv::ui
