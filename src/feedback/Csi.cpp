#include "feedback/Csi.h"

#include <openssl/rand.h>

#include <cctype>

#include <nlohmann/json.hpp>

#include "feedback/FeedbackHttp.h"
#include "feedback/UrlPath.h"
#include "log/Log.h"
#include "platform/secret/SecretStore.h"

namespace hv::feedback {
namespace {

constexpr const char* kCrlf = "\r\n";

// A decoded answer: "result" must be text; "code" and "message" may be missing or null but not of another
// type.
struct Answer {
    std::string result;
    std::optional<std::string> code;
    std::optional<std::string> message;
};

std::optional<Answer> decodeAnswer(const std::string& body) {
    const auto json = nlohmann::json::parse(body, nullptr, false);
    if (!json.is_object()) return std::nullopt;
    auto result = json.find("result");
    if (result == json.end() || !result->is_string()) return std::nullopt;
    Answer answer{result->get<std::string>(), {}, {}};
    for (auto [key, into] : {std::pair{"code", &answer.code}, std::pair{"message", &answer.message}}) {
        auto found = json.find(key);
        if (found == json.end() || found->is_null()) continue;
        if (!found->is_string()) return std::nullopt;
        *into = found->get<std::string>();
    }
    return answer;
}

// An unreadable answer as the message shows it: its text, or "<nil>" for bytes that are no UTF-8 text.
std::string bodyText(const std::string& body) {
    return isValidUtf8(body) ? body : std::string("<nil>");
}

std::string transportFailure(const char* step, const HttpResponse& response) {
    return std::string("CSI ") + step + " response error. Statuscode: " +
           (response.status > 0 ? std::to_string(response.status) : "unknown") +
           " - Error: " + (response.error ? "Optional(" + response.error->message + ")" : "nil");
}

std::string randomToken() {
    unsigned char bytes[12];
    RAND_bytes(bytes, sizeof bytes);
    static const char* hex = "0123456789abcdef";
    std::string token = "hv-";
    for (unsigned char b : bytes) token += hex[b >> 4], token += hex[b & 15];
    return token;
}

}  // namespace

std::shared_ptr<Csi> Csi::make(std::string baseUrl,
                               std::shared_ptr<const AppVersionProvider> appVersionProvider,
                               std::shared_ptr<FeedbackHttp> http) {
    return std::shared_ptr<Csi>(new Csi(std::move(baseUrl), std::move(appVersionProvider), std::move(http)));
}

Csi::Csi(std::string baseUrl, std::shared_ptr<const AppVersionProvider> appVersionProvider,
         std::shared_ptr<FeedbackHttp> http)
    : baseUrl(std::move(baseUrl)),
      appVersionProvider(std::move(appVersionProvider)),
      http_(std::move(http)) {}

std::optional<std::string> Csi::meta() const {
    nlohmann::ordered_json meta;
    meta["version"] = appVersionProvider->formattedVersion();
    meta["platform"] = "mac";
    return meta.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string Csi::formPart(const std::string& name, const std::string& fileName, const std::string& content) {
    return "Content-Disposition: form-data; name=\"" + name + "\"; filename=\"" + fileName + "\"" + kCrlf +
           kCrlf + content + kCrlf;
}

std::string Csi::multipartBody(const Parameters& parameters, const std::optional<std::string>& report,
                               const std::string& boundary) {
    const std::string opening = "--" + boundary + kCrlf;
    std::string body;
    for (const auto& [key, value] : parameters) {
        body += opening;
        body += "Content-Disposition: form-data; name=\"" + key + "\"" + kCrlf + kCrlf + value + kCrlf;
    }
    if (report && !report->empty()) body += opening + formPart("report", "report.txt", *report);
    body += "--" + boundary + "--" + kCrlf;
    return body;
}

std::string Csi::boundaryFor(const Parameters& parameters, const std::optional<std::string>& report) {
    auto unused = [&](const std::string& boundary) {
        const std::string delimiter = "--" + boundary;
        if (report && report->find(delimiter) != std::string::npos) return false;
        for (const auto& [key, value] : parameters) {
            if (key.find(delimiter) != std::string::npos || value.find(delimiter) != std::string::npos)
                return false;
        }
        return true;
    };
    std::string boundary = "boundary";
    while (!unused(boundary)) boundary = randomToken();
    return boundary;
}

bool Csi::isUsableCode(const std::string& code) {
    if (code.empty() || code.size() > 64) return false;
    for (char c : code) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') return false;
    }
    return true;
}

void Csi::post(const std::string& url, const Parameters& parameters, const std::optional<std::string>& report,
               std::function<void(HttpResponse)> handler) {
    const std::string boundary = boundaryFor(parameters, report);
    HttpRequest request;
    request.method = HttpMethod::post;
    request.url = url;
    request.headers = {{"Content-Type", "multipart/form-data;boundary=\"" + boundary + "\""}};
    request.body = multipartBody(parameters, report, boundary);
    http_->uploadSession().send(std::move(request), std::move(handler));
}

void Csi::createReport(const std::string& team, const std::optional<std::string>& meta,
                       const std::optional<std::string>& notes, const std::optional<std::string>& clientId,
                       Completion completion) {
    auto fail = [completion](const std::string& message) {
        HV_LOG_ERROR("CSI Error: " + message);
        completion(std::nullopt, FeedbackError::csi(message));
    };
    const auto url = appendingPathComponents(baseUrl, {"create"});
    if (!url) return fail("Could not create CSI URL (create)");
    Parameters parameters{{"team", team}};
    if (meta) parameters.emplace_back("meta", *meta);
    if (notes) parameters.emplace_back("notes", *notes);
    if (clientId) parameters.emplace_back("client_id", *clientId);
    HV_LOG_VERBOSE("CSI: creating report");
    post(*url, parameters, std::nullopt,
         [self = shared_from_this(), fail, completion](HttpResponse response) {
             if (response.error) return fail(transportFailure("create", response));
             const auto answer = decodeAnswer(response.body);
             if (!answer)
                 return fail("CSI create response error. Cannot parse response: " + bodyText(response.body));
             if (answer->result != "success")
                 return fail("CSI create response error. Result: " + answer->result +
                             " - Message: " + answer->message.value_or(""));
             if (!answer->code || answer->code->empty())
                 return fail("CSI create response error. No report code");
             if (!isUsableCode(*answer->code)) return fail("CSI create response error. Unusable report code");
             HV_LOG_VERBOSE("CSI: report created with code " + *answer->code);
             completion(answer->code, std::nullopt);
         });
}

void Csi::addData(const std::string& report, const std::string& code, Completion completion) {
    auto self = shared_from_this();
    auto finish = [self, code, completion](std::optional<std::string> message) {
        if (message) HV_LOG_ERROR("CSI Error: " + *message);
        self->finishReport(code);
        completion(code, message ? std::optional(FeedbackError::csi(*message)) : std::nullopt);
    };
    const auto url = appendingPathComponents(baseUrl, {code, "add"});
    if (!url) return finish("Could not create CSI URL (add)");
    HV_LOG_VERBOSE("CSI: adding data to report " + code);
    post(*url, {}, report, [finish](HttpResponse response) {
        if (response.error) return finish(transportFailure("add", response));
        const auto answer = decodeAnswer(response.body);
        if (!answer)
            return finish("CSI add response error. Cannot parse response: " + bodyText(response.body));
        if (answer->result != "success")
            return finish("CSI add response error. Result: " + answer->result +
                          " - Message: " + answer->message.value_or(""));
        HV_LOG_VERBOSE("CSI: added data => success");
        finish(std::nullopt);
    });
}

void Csi::finishReport(const std::string& code) {
    const auto url = appendingPathComponents(baseUrl, {code, "finish"});
    if (!url) return;
    HV_LOG_VERBOSE("CSI: finishing report " + code);
    HttpRequest request;
    request.method = HttpMethod::post;
    request.url = *url;
    http_->applicationSession().send(std::move(request), [](HttpResponse response) {
        if (!response.error) {
            HV_LOG_VERBOSE("CSI: finished report");
        } else {
            HV_LOG_ERROR("CSI: error finishing report - " + response.error->message);
        }
    });
}

void Csi::uploadReport(const std::string& report, const std::string& team,
                       const std::optional<std::string>& notes, const std::optional<std::string>& clientId,
                       Completion completion) {
    createReport(team, meta(), notes, clientId,
                 [self = shared_from_this(), report, completion](std::optional<std::string> code,
                                                                 std::optional<FeedbackError> error) {
                     if (!code) return completion(std::nullopt, std::move(error));
                     self->addData(report, *code, completion);
                 });
}

}  // namespace hv::feedback
