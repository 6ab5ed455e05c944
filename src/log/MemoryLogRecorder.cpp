#include "log/MemoryLogRecorder.h"

#include "log/LogLineFormatter.h"

namespace hv::log {

MemoryLogRecorder::MemoryLogRecorder(std::size_t capacity)
    : base_sink(std::make_unique<LogLineFormatter>()), lines_(capacity) {}

void MemoryLogRecorder::record(std::string line) {
    if (line.empty() || (line.back() != '\n' && line.back() != '\r')) line.push_back('\n');
    std::lock_guard lock(mutex_);
    lines_.write(std::move(line));
}

void MemoryLogRecorder::sink_it_(const spdlog::details::log_msg& msg) {
    spdlog::memory_buf_t formatted;
    formatter_->format(msg, formatted);
    record(std::string(formatted.data(), formatted.size()));
}

std::string MemoryLogRecorder::newestFirst() const {
    std::string text;
    std::lock_guard lock(mutex_);
    lines_.forEachNewestFirst([&](const std::string& line) { text += line; });
    return text;
}

std::string MemoryLogRecorder::oldestFirst() const {
    std::string text;
    std::lock_guard lock(mutex_);
    lines_.forEachOldestFirst([&](const std::string& line) { text += line; });
    return text;
}

}  // namespace hv::log
