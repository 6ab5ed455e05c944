#pragma once

#include "platform/NotificationCenter.h"

namespace hv::analytics {

// Turns the API's rate-limit reports into service-quality events: every "RateLimited" notification whose
// user information names the endpoint becomes an "error_log" event for it. Runs on the posting thread.
// The application shell keeps one from launch on.
class RateLimitObserver {
  public:
    explicit RateLimitObserver(NotificationCenter& center = NotificationCenter::defaultCenter());

    // Anything but an api::Endpoint under "endpoint" is ignored.
    static void onRateLimited(const Notification& notification);

  private:
    NotificationCenter::Token token_;
};

}  // namespace hv::analytics
