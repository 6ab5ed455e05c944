#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/http/HttpSession.h"
#include "shell/AppPorts.h"

namespace hv::app {

// Where and how crash reports go, from the reporting service's address
// "https://<public key>@<host>/<project>".
struct CrashReportingDsn {
    std::string publicKey;
    std::string host;
    std::string project;

    static std::optional<CrashReportingDsn> parse(const std::string& dsn);
    // "https://<host>/api/<project>/store/"
    std::string storeUrl() const;
};

// Crash reporting of our own: a fatal signal writes a small report (signal, version, time, the stack's
// return addresses) into the crash folder from the signal handler, using only async-signal-safe calls; the
// next start uploads every stored report and removes those the service took.
class CrashReporter : public CrashReporting {
  public:
    // `folder` none: <state home>/com.halvanelabs.halvanemac/Crashes. `session` none: a session of its own,
    // made when the first report is to be sent.
    explicit CrashReporter(std::optional<std::filesystem::path> folder = std::nullopt,
                           std::shared_ptr<HttpSession> session = nullptr);

    // Installs the handlers (once per process), then uploads what earlier runs left.
    void start(const std::string& dsn) override;
    // Uploads the stored reports; `done` (optional) gets how many were accepted, on the main queue.
    void uploadPendingReports(const CrashReportingDsn& dsn, std::function<void(int accepted)> done = nullptr);

    const std::filesystem::path& folder() const { return folder_; }

  private:
    std::filesystem::path folder_;
    std::shared_ptr<HttpSession> session_;
};

// Ends the process through the fatal-error path: the message goes into the crash record, then the process
// aborts (recorded like any crash once reporting was started).
[[noreturn]] void fatalError(std::string_view message);

}  // namespace hv::app
