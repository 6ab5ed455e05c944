#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "analytics/FlagClient.h"
#include "platform/http/HttpSession.h"

namespace hv::analytics {

// The flag client of the application: asks the flag service for the evaluated flags of a context and
// keeps the last answer.
//
// Wire form: POST <baseUrl>/sdk/evalx/context with the header "Authorization: <mobile key>" and the JSON
// body {"context": <context>, "environment": {...}} ("environment" only with automatic environment
// attributes); a 200 answer is an object {"<flag key>": {"value": <value>, ...}, ...}. The mobile key is only
// ever sent over HTTPS. Completions run on the session's response queue.
class HttpFlagClient final : public FlagClient, public std::enable_shared_from_this<HttpFlagClient> {
  public:
    HttpFlagClient(std::string baseUrl, FlagClientConfiguration configuration,
                   std::shared_ptr<HttpSession> session);

    bool boolVariation(const std::string& key, bool defaultValue) override;
    std::int64_t intVariation(const std::string& key, std::int64_t defaultValue) override;
    std::string stringVariation(const std::string& key, const std::string& defaultValue) override;
    FlagValue jsonVariation(const std::string& key, const FlagValue& defaultValue) override;
    // Custom events are not collected by the flag service this client talks to; they are dropped.
    void track(const std::string& key, std::optional<FlagValue> data,
               std::optional<double> metricValue) override;
    void identify(FlagContext context, std::function<void()> completion) override;
    void close() override;

    // Fetches the flags of `context`. `whenSet` runs after an answer replaced the flags, `whenOver` after
    // every attempt.
    void fetch(FlagContext context, std::function<void()> whenSet, std::function<void()> whenOver);

  private:
    std::optional<FlagValue> value(const std::string& key) const;

    const std::string baseUrl_;
    const FlagClientConfiguration configuration_;
    const std::shared_ptr<HttpSession> session_;
    mutable std::mutex mutex_;
    FlagValue flags_ = FlagValue::object();
    std::uint64_t generation_ = 0;  // the newest context's fetch; older answers are ignored
    bool closed_ = false;
};

class HttpFlagClientLibrary final : public FlagClientLibrary {
  public:
    HttpFlagClientLibrary(std::string baseUrl, std::shared_ptr<HttpSession> session);

    // "flagsBaseUrl" of the client configuration.
    static std::string defaultBaseUrl();

    void start(const FlagClientConfiguration& configuration, FlagContext context,
               std::function<void()> onFinish) override;
    std::shared_ptr<FlagClient> instance() override;

  private:
    const std::string baseUrl_;
    const std::shared_ptr<HttpSession> session_;
    std::mutex mutex_;
    std::shared_ptr<HttpFlagClient> client_;
};

}  // namespace hv::analytics
