/*
 * Answers requests by method and path, and gives no answer when neither matches, so the caller can
 * try elsewhere. Flags, form and update feed are built from the request and the constant options,
 * without a lock. Crash reports and tracking uploads are also stored, in order of arrival, and can
 * be read back later as copies. One mutex guards both lists and the event counter.
 */
#include "emulator/ClientServices.h"

#include <cstdio>

namespace hv::emulator {
namespace {

constexpr const char* kFeedPrefix = "/mac/updates/";
constexpr const char* kCrashPrefix = "/api/";
constexpr const char* kCrashSuffix = "/store/";
constexpr const char* kFormPath = "/help/form";
constexpr const char* kFormCodeKey = "report";

std::string htmlEscaped(const std::string& text) {
    std::string out;
    // Each source character is looked at once, so the & of an inserted entity is not escaped
    // again. Quotes are replaced because form puts the result in a double-quoted attribute: a"b
    // becomes a&quot;b.
    for (const char c : text) {
        switch (c) {
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '&':
                out += "&amp;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

SupportServices::Answer error(int status, const std::string& message) {
    return {status, nlohmann::json({{"error", message}}).dump()};
}

// The value of "sentry_key=" in an X-Sentry-Auth header.
std::string authKey(const std::string& header) {
    const std::string name = "sentry_key=";
    const auto at = header.find(name);
    if (at == std::string::npos) return {};
    const auto start = at + name.size();
    // The key ends at a comma or a space. Without either, find_first_of gives npos and the
    // oversized count makes substr take the rest. "sentry_key=abc, sentry_version=7" gives "abc".
    return header.substr(start, header.find_first_of(", ", start) - start);
}

// Empty text is refused explicitly, because the search for a non-digit would find none in it and
// let it pass.
bool digits(const std::string& text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace

std::optional<SupportServices::Answer> ClientServices::handle(const RecordedRequest& request) {
    const std::string& path = request.path;
    if (request.method == "POST" && path == "/sdk/evalx/context") return flags(request);
    if (request.method == "POST" && path.starts_with(kCrashPrefix) && path.ends_with(kCrashSuffix)) {
        const auto begin = std::string(kCrashPrefix).size();
        // "/api/42/store/" gives "42". In "/api/store/" the prefix and suffix share a slash, so
        // the length wraps round to npos and substr gives "store/". digits refuses that, and the
        // request ends without an answer.
        const auto project = path.substr(begin, path.size() - begin - std::string(kCrashSuffix).size());
        if (digits(project)) return crashReport(project, request);
    }
    if (request.method == "GET" && path.starts_with(kFeedPrefix)) return updateFeed(path);
    if (request.method == "GET" && path == kFormPath) return form(request);
    if (request.method == "POST" && (path == "/track" || path == "/v2/feedback")) {
        // The lock is taken only in this branch. crashReport locks the same non-recursive mutex
        // itself, so handle must not hold it while calling that.
        std::lock_guard lock(mutex_);
        trackingUploads_.push_back(request.body);
        return Answer{200, "1", "text/plain"};
    }
    return std::nullopt;
}

SupportServices::Answer ClientServices::flags(const RecordedRequest& request) const {
    if (request.header("Authorization").value_or("").empty()) return error(401, "no mobile key");
    // With exceptions off, malformed JSON gives a discarded value that is not an object, so it
    // gets the same 400 as a body without a context.
    const auto body = nlohmann::json::parse(request.body, nullptr, false);
    if (!body.is_object() || !body.contains("context") || !body["context"].is_object())
        return error(400, "no context");
    auto answer = options_.flags;
    // The form is on the address the application reached this service at.
    const auto host = request.header("Host");
    // A configured record wins, even over a usable Host header. Without a Host there is no address
    // to build the link from, and the record is left out.
    if (!answer.contains("macos_feedback_configuration") && host && !host->empty()) {
        answer["macos_feedback_configuration"] = {{"value",
                                                   {{"url", "https://" + *host + kFormPath},
                                                    {"email", "support@halvane.test"},
                                                    {"csi", kFormCodeKey},
                                                    {"os", "linux"}}}};
    }
    return {200, answer.dump()};
}

SupportServices::Answer ClientServices::form(const RecordedRequest& request) const {
    // The flags hand out this same key as "csi", so both sides must keep using kFormCodeKey. A
    // missing code leaves the field empty.
    const auto code = request.queryValue(kFormCodeKey).value_or("");
    return {200,
            "<!DOCTYPE html><html><head><title>Halvane VPN support</title></head><body>"
            "<h1>Contact support</h1><form method=\"post\" action=\"/api/v2/requests.json\">"
            "<p>Report code: <input name=\"report\" value=\"" +
                htmlEscaped(code) +
                "\" readonly></p><p><input name=\"email\" type=\"email\"></p>"
                "<p><textarea name=\"message\"></textarea></p></form></body></html>",
            "text/html"};
}

SupportServices::Answer ClientServices::crashReport(const std::string& project,
                                                    const RecordedRequest& request) {
    const auto key = authKey(request.header("X-Sentry-Auth").value_or(""));
    if (key.empty()) return error(401, "no sentry_key");
    // Refused reports return before the lock, so they are neither stored nor given an event id.
    auto event = nlohmann::json::parse(request.body, nullptr, false);
    if (!event.is_object() || !event.contains("message")) return error(400, "not an event");
    // Held until the id is written, so that storing the report and advancing the counter happen as
    // one step between threads.
    std::lock_guard lock(mutex_);
    crashReports_.push_back({project, key, std::move(event)});
    // Room for 32 hexadecimal digits and the closing zero. The first id is 31 zeros followed by 1.
    char id[33];
    std::snprintf(id, sizeof id, "%032llx", nextEvent_++);
    return {200, nlohmann::json({{"id", id}}).dump()};
}

SupportServices::Answer ClientServices::updateFeed(const std::string& path) const {
    // Any name under the feed prefix that ends in ".inf" gets the same release. Other names get a
    // 404 here, not an empty result, so handle still claims them.
    if (!path.ends_with(".inf")) return error(404, "no such feed");
    const std::string& build = options_.build;
    const std::string& version = options_.shortVersion;
    std::string xml = R"(<?xml version="1.0" encoding="utf-8"?>
<rss version="2.0" xmlns:sparkle="http://www.andymatuschak.org/xml-namespaces/sparkle">
  <channel>
    <title>Halvane VPN</title>
    <item>
      <title>Version )" +
                      version + R"(</title>
      <sparkle:version>)" +
                      build + R"(</sparkle:version>
      <sparkle:shortVersionString>)" +
                      version + R"(</sparkle:shortVersionString>
      <enclosure url="https://download.halvane.example/halvane-vpn_)" +
                      version + R"(.deb" length="0" type="application/octet-stream"/>
    </item>
  </channel>
</rss>
)";
    return {200, std::move(xml), "application/xml"};
}

std::vector<ClientServices::CrashReport> ClientServices::crashReports() const {
    // The copy is made before the lock is released, so the caller can go through it while new
    // reports arrive.
    std::lock_guard lock(mutex_);
    return crashReports_;
}

std::vector<std::string> ClientServices::trackingUploads() const {
    std::lock_guard lock(mutex_);
    return trackingUploads_;
}

}  // namespace hv::emulator
