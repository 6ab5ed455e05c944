#pragma once

#include <memory>

#include "log/Log.h"

namespace hv::helper {

class HVHelper;

// The helper keeps no log of its own: every line logged in the process goes to the application over the last
// accepted connection, at the matching level, and is lost when no client is connected.
class RemoteLogSink : public log::LogSink {
  public:
    explicit RemoteLogSink(std::weak_ptr<HVHelper> helper) : helper_(std::move(helper)) {}
    void record(const log::LogRecord& record) override;

  private:
    std::weak_ptr<HVHelper> helper_;
};

}  // namespace hv::helper
