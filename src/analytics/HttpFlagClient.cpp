/*
 * Fetches evaluated flags over HTTP and answers lookups from the last accepted answer. The
 * library's start() makes a client and fetches at once; identify() fetches again for another
 * context. Each fetch takes a new generation number, and its answer replaces the flags only while
 * that number is still the newest, so overlapping fetches cannot bring back an older context's
 * flags. Lookups do not wait for the network: they copy one value under the mutex or fall back to
 * the default.
 */
#include "analytics/HttpFlagClient.h"

#include <cmath>

#include "foundation/ClientConfiguration.h"
#include "log/Log.h"
#include "platform/BundleInfo.h"

namespace hv::analytics {

HttpFlagClient::HttpFlagClient(std::string baseUrl, FlagClientConfiguration configuration,
                               std::shared_ptr<HttpSession> session)
    : baseUrl_(std::move(baseUrl)), configuration_(std::move(configuration)), session_(std::move(session)) {}

// Returns a copy, so the lock ends here and the caller can inspect the value while a new answer
// replaces flags_.
std::optional<FlagValue> HttpFlagClient::value(const std::string& key) const {
    std::lock_guard lock(mutex_);
    const auto it = flags_.find(key);
    if (it == flags_.end() || !it->is_object() || !it->contains("value")) return std::nullopt;
    return it->at("value");
}

bool HttpFlagClient::boolVariation(const std::string& key, bool defaultValue) {
    const auto v = value(key);
    return v && v->is_boolean() ? v->get<bool>() : defaultValue;
}

std::int64_t HttpFlagClient::intVariation(const std::string& key, std::int64_t defaultValue) {
    const auto v = value(key);
    if (!v || !v->is_number()) return defaultValue;
    const double number = v->get<double>();
    // Casting a double outside the int64 range is undefined, so the bounds sit just inside the
    // limit of about 9.223e18. Within them the cast drops the fraction: 3.7 gives 3 and -3.7 gives
    // -3.
    if (!std::isfinite(number) || number < -9.2e18 || number > 9.2e18) return defaultValue;
    return static_cast<std::int64_t>(number);
}

std::string HttpFlagClient::stringVariation(const std::string& key, const std::string& defaultValue) {
    const auto v = value(key);
    return v && v->is_string() ? v->get<std::string>() : defaultValue;
}

// No type check here: a stored JSON null is returned as it is, and the default stands in only for
// a missing value.
FlagValue HttpFlagClient::jsonVariation(const std::string& key, const FlagValue& defaultValue) {
    return value(key).value_or(defaultValue);
}

void HttpFlagClient::track(const std::string&, std::optional<FlagValue>, std::optional<double>) {}

void HttpFlagClient::identify(FlagContext context, std::function<void()> completion) {
    // Passed as whenOver, so the completion also runs when the fetch fails or a newer one
    // overtakes it.
    fetch(std::move(context), {}, std::move(completion));
}

void HttpFlagClient::close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    // Makes answers still in flight stale, so they cannot change the flags after closing; flags
    // already received stay readable.
    ++generation_;
}

void HttpFlagClient::fetch(FlagContext context, std::function<void()> whenSet,
                           std::function<void()> whenOver) {
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(mutex_);
        if (closed_) {
            if (whenOver) whenOver();
            return;
        }
        // If fetch A takes 1 and fetch B takes 2, a late answer to A finds generation_ at 2 and is
        // discarded.
        generation = ++generation_;
    }
    HttpRequest request;
    request.method = HttpMethod::post;
    request.url = baseUrl_ + "/sdk/evalx/context";
    // Checked before the Authorization header is built, so the key never enters a request for a
    // plain address.
    if (!request.url.starts_with("https://")) {
        HV_LOG_ERROR("Feature flags not fetched: the flag service address is not HTTPS");
        if (whenOver) whenOver();
        return;
    }
    nlohmann::json body = {{"context", context.toJson()}};
    if (configuration_.autoEnvironmentAttributes) {
        const auto& bundle = BundleInfo::main();
        body["environment"] = {{"applicationId", bundle.identifier},
                               {"applicationVersion", bundle.shortVersion},
                               {"os", "Linux"}};
    }
    request.headers = {{"Authorization", configuration_.mobileKey}, {"Content-Type", "application/json"}};
    // By default dump() throws on text that is not UTF-8; `replace` writes a replacement character
    // instead, so the request still goes out.
    request.body = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);

    // A pending request does not keep the client alive. If the client is gone when the answer
    // comes, whenSet is skipped and whenOver still runs.
    std::weak_ptr<HttpFlagClient> weak = weak_from_this();
    session_->send(std::move(request), [weak, generation, whenSet = std::move(whenSet),
                                        whenOver = std::move(whenOver)](HttpResponse response) {
        bool set = false;
        if (auto self = weak.lock()) {
            FlagValue flags;
            if (!response.error && response.status == 200) {
                // With exceptions off, a malformed body parses to a discarded value. That is not
                // an object, and neither is the null left by a failed request, so both reach the
                // error branch below.
                flags = FlagValue::parse(response.body, nullptr, false);
            }
            if (flags.is_object()) {
                std::lock_guard lock(self->mutex_);
                if (generation == self->generation_) {
                    self->flags_ = std::move(flags);
                    set = true;
                }
            } else {
                HV_LOG_ERROR(
                    "Feature flags not fetched: " +
                    (response.error ? response.error->message : "status " + std::to_string(response.status)));
            }
        }
        // The lock is released by now, so a callback may read flags from this client without
        // deadlocking.
        if (set && whenSet) whenSet();
        if (whenOver) whenOver();
    });
}

HttpFlagClientLibrary::HttpFlagClientLibrary(std::string baseUrl, std::shared_ptr<HttpSession> session)
    : baseUrl_(std::move(baseUrl)), session_(std::move(session)) {}

std::string HttpFlagClientLibrary::defaultBaseUrl() {
    return ClientConfiguration::shared().value("flagsBaseUrl", "https://flags.halvane.example");
}

void HttpFlagClientLibrary::start(const FlagClientConfiguration& configuration, FlagContext context,
                                  std::function<void()> onFinish) {
    // Must be owned by a shared_ptr: fetch() relies on weak_from_this(), which would otherwise be
    // empty and every answer would be ignored.
    auto client = std::make_shared<HttpFlagClient>(baseUrl_, configuration, session_);
    {
        std::lock_guard lock(mutex_);
        // Published before the fetch, so instance() works at once and lookups give defaults until
        // the first answer is in.
        client_ = client;
    }
    client->fetch(std::move(context), std::move(onFinish), {});
}

std::shared_ptr<FlagClient> HttpFlagClientLibrary::instance() {
    std::lock_guard lock(mutex_);
    return client_;
}

}  // namespace hv::analytics
