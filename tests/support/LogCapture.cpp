/*
 * Copies log records into memory and reports a test failure when one contains a forbidden text. A
 * sink registered with the log does the work under its own mutex, so threads may log while the
 * test reads; the outer class registers it, removes it on destruction and answers queries from
 * copies.
 */
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

namespace hv::test {

class LogCapture::Sink final : public log::LogSink {
  public:
    void record(const log::LogRecord& record) override {
        Record copy{record.level, std::string(record.message), std::string(record.function),
                    std::string(record.file), record.line};
        std::lock_guard lock(mutex_);
        for (const auto& secret : forbidden_) check(secret, copy);
        records_.push_back(std::move(copy));
    }

    void forbid(std::string secret) {
        // An empty text is found in every message, so it would fail the test on each record.
        if (secret.empty()) return;
        std::lock_guard lock(mutex_);
        // Checking old records and adding the secret under one lock leaves no gap: a record from
        // another thread is seen either here or by record().
        for (const auto& record : records_) check(secret, record);
        forbidden_.push_back(std::move(secret));
    }

    std::vector<Record> records() const {
        std::lock_guard lock(mutex_);
        return records_;
    }

    void clear() {
        std::lock_guard lock(mutex_);
        // Forbidden values stay in force; only the records go.
        records_.clear();
    }

  private:
    static void check(const std::string& secret, const Record& record) {
        if (record.message.find(secret) != std::string::npos) {
            // The failure is placed at the logging statement, not in the test, and does not stop
            // the test.
            ADD_FAILURE_AT(record.file.c_str(), record.line)
                << "a forbidden value reached a log line: \"" << secret << "\" in \"" << record.message
                << "\"";
        }
    }

    mutable std::mutex mutex_;
    std::vector<std::string> forbidden_;
    std::vector<Record> records_;
};

LogCapture::LogCapture() : sink_(std::make_shared<Sink>()) {
    log::addSink(sink_);
}

LogCapture::~LogCapture() {
    log::removeSink(sink_);
}

void LogCapture::forbid(std::string secret) {
    sink_->forbid(std::move(secret));
}

std::vector<std::string> LogCapture::lines() const {
    std::vector<std::string> messages;
    // records() returns a copy, so moving the messages out leaves the sink's own records intact.
    for (auto& record : sink_->records()) messages.push_back(std::move(record.message));
    return messages;
}

std::vector<LogCapture::Record> LogCapture::records() const {
    return sink_->records();
}

bool LogCapture::contains(std::string_view text) const {
    // Kept in a variable so that begin() and end() come from the same copy.
    const auto records = sink_->records();
    return std::any_of(records.begin(), records.end(),
                       [&](const Record& record) { return record.message.find(text) != std::string::npos; });
}

void LogCapture::clear() {
    sink_->clear();
}

}  // namespace hv::test
