#pragma once

#include <spdlog/details/null_mutex.h>
#include <spdlog/sinks/base_sink.h>

#include <mutex>
#include <string>

#include "log/RingBuffer.h"

namespace hv::log {

// The in-memory copy of the log: the most recent lines, formatted like the log files. Lines arrive on the
// destination's own delivery thread; the readers run on any other thread and see each line whole or not at
// all.
class MemoryLogRecorder final : public spdlog::sinks::base_sink<spdlog::details::null_mutex> {
  public:
    static constexpr std::size_t kCapacity = 10000;

    explicit MemoryLogRecorder(std::size_t capacity = kCapacity);

    // Stores one formatted line, ending it with a line feed unless it already ends with a line end.
    void record(std::string line);

    std::string newestFirst() const;
    std::string oldestFirst() const;

  protected:
    void sink_it_(const spdlog::details::log_msg& msg) override;
    void flush_() override {}

  private:
    mutable std::mutex mutex_;
    RingBuffer<std::string> lines_;
};

}  // namespace hv::log
