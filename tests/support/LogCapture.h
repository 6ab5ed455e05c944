#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "log/Log.h"

namespace hv::test {

// Captures every log record while it lives, and fails the running test when a forbidden value (a password,
// a key) appears in any record, before or after forbid() was called:
//   hv::test::LogCapture capture;
//   capture.forbid("s3cret");
//   ... code under test ...
//   EXPECT_THAT(capture.lines(), Contains(HasSubstr("Keychain error: ")));
class LogCapture {
  public:
    struct Record {
        log::LogLevel level;
        std::string message;
        std::string function;
        std::string file;
        int line;
    };

    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    void forbid(std::string secret);

    // The messages captured so far, oldest first.
    std::vector<std::string> lines() const;
    std::vector<Record> records() const;
    bool contains(std::string_view text) const;
    void clear();

  private:
    class Sink;
    std::shared_ptr<Sink> sink_;
};

}  // namespace hv::test
