/*
 * Plays the server side of sending feedback: a report is opened, filled with texts and closed over
 * several POST requests, while a ticket arrives whole in one. Requests come in through handle,
 * which picks the step from the path. Form bodies are parsed before any state is touched. The code
 * returned by the create step is the key for the later steps, and a finished report refuses
 * further texts. One mutex guards the stores and counters, and the received callback runs after it
 * is released.
 */
#include "emulator/SupportServices.h"

#include <nlohmann/json.hpp>

namespace hv::emulator {
namespace {

constexpr const char* kReportPrefix = "/api/v2/report/";

std::string json(const nlohmann::json& value) {
    return value.dump();
}

// The value of a header parameter such as `name="report"` or `boundary=abc`.
std::optional<std::string> parameter(const std::string& header, const std::string& name) {
    size_t at = 0;
    // A match counts only at the start or after a semicolon or space. When "name" is looked up,
    // the hit inside "filename=" follows an "e", so it is passed over and the search goes on
    // behind it.
    while ((at = header.find(name + "=", at)) != std::string::npos) {
        if (at == 0 || header[at - 1] == ';' || header[at - 1] == ' ') break;
        at += name.size();
    }
    if (at == std::string::npos) return std::nullopt;
    size_t start = at + name.size() + 1;
    if (start < header.size() && header[start] == '"') {
        const size_t end = header.find('"', start + 1);
        if (end == std::string::npos) return std::nullopt;
        return header.substr(start + 1, end - start - 1);
    }
    const size_t end = header.find(';', start);
    return header.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

}  // namespace

std::optional<std::vector<FormPart>> parseMultipart(const std::string& contentType, const std::string& body) {
    if (contentType.rfind("multipart/form-data", 0) != 0) return std::nullopt;
    const auto boundary = parameter(contentType, "boundary");
    if (!boundary || boundary->empty()) return std::nullopt;
    // With boundary abc the delimiter is --abc, and the body must end in --abc-- plus a line
    // break, 9 bytes. A body of only that line yields an empty list, not a failure.
    const std::string delimiter = "--" + *boundary;
    const std::string closing = delimiter + "--\r\n";
    if (body.size() < closing.size() ||
        body.compare(body.size() - closing.size(), closing.size(), closing) != 0)
        return std::nullopt;
    std::vector<FormPart> parts;
    size_t at = 0;
    // The offset where the closing delimiter starts. Each pass of the loop begins on a delimiter,
    // and the last part moves the position exactly here.
    const size_t end = body.size() - closing.size();
    while (at < end) {
        if (body.compare(at, delimiter.size() + 2, delimiter + "\r\n") != 0) return std::nullopt;
        at += delimiter.size() + 2;
        const size_t headEnd = body.find("\r\n\r\n", at);
        if (headEnd == std::string::npos) return std::nullopt;
        const std::string head = body.substr(at, headEnd - at);
        // The line break before a delimiter belongs to the delimiter, so it stays out of the
        // content; an empty part still needs one after its blank line.
        const size_t next = body.find("\r\n" + delimiter, headEnd + 4);
        if (next == std::string::npos || next + 2 > end) return std::nullopt;
        FormPart part;
        part.name = parameter(head, "name").value_or("");
        part.fileName = parameter(head, "filename");
        part.content = body.substr(headEnd + 4, next - headEnd - 4);
        parts.push_back(std::move(part));
        at = next + 2;
    }
    return parts;
}

SupportServices::SupportServices(std::function<void(const std::string& line)> received)
    : received_(std::move(received)) {}

std::optional<SupportServices::Answer> SupportServices::handle(const RecordedRequest& request) {
    if (request.method != "POST") return std::nullopt;
    if (request.path == "/api/v2/requests.json") return ticket(request);
    if (request.path.rfind(kReportPrefix, 0) != 0) return std::nullopt;
    const std::string rest = request.path.substr(std::string(kReportPrefix).size());
    if (rest == "create") return create(request);
    const size_t slash = rest.find('/');
    if (slash == std::string::npos) return std::nullopt;
    // The path was cut at the slash before decoding, so an escaped slash inside the code does not
    // end it. Codes contain the team text and can hold such characters.
    const std::string code = percentDecode(rest.substr(0, slash)), step = rest.substr(slash + 1);
    if (step == "add") return add(code, request);
    if (step == "finish") return finish(code);
    return std::nullopt;
}

SupportServices::Answer SupportServices::create(const RecordedRequest& request) {
    const auto parts = parseMultipart(request.header("Content-Type").value_or(""), request.body);
    if (!parts) return {400, json({{"result", "error"}, {"message", "not multipart/form-data"}})};
    Report report;
    bool hasTeam = false;
    for (const auto& part : *parts) {
        if (part.name == "team") report.team = part.content, hasTeam = true;
        if (part.name == "meta") report.meta = part.content;
    }
    if (!hasTeam) return {400, json({{"result", "error"}, {"message", "team missing"}})};
    std::lock_guard lock(mutex_);
    // Built before the report is moved away, since it reads report.team. The counter keeps codes
    // apart for equal teams: two reports for mac get R1-mac and R2-mac.
    const std::string code = "R" + std::to_string(nextReport_++) + "-" + report.team;
    reports_[code] = std::move(report);
    return {200, json({{"result", "success"}, {"code", code}})};
}

SupportServices::Answer SupportServices::add(const std::string& code, const RecordedRequest& request) {
    const auto parts = parseMultipart(request.header("Content-Type").value_or(""), request.body);
    if (!parts) return {400, json({{"result", "error"}, {"message", "not multipart/form-data"}})};
    std::lock_guard lock(mutex_);
    auto found = reports_.find(code);
    if (found == reports_.end()) return {404, json({{"result", "error"}, {"message", "no such report"}})};
    if (found->second.finished) return {409, json({{"result", "error"}, {"message", "report finished"}})};
    std::string text;
    for (const auto& part : *parts) {
        if (part.name == "report") text = part.content;
    }
    found->second.texts.push_back(std::move(text));
    return {200, json({{"result", "success"}})};
}

SupportServices::Answer SupportServices::finish(const std::string& code) {
    // Composed under the lock but handed out after it, so a callback that calls reports() does not
    // block on the non-recursive mutex. Texts of 10 and 5 bytes give "2 part(s), 15 bytes".
    std::string line;
    {
        std::lock_guard lock(mutex_);
        auto found = reports_.find(code);
        if (found == reports_.end()) return {404, json({{"result", "error"}, {"message", "no such report"}})};
        found->second.finished = true;
        std::size_t bytes = 0;
        for (const auto& text : found->second.texts) bytes += text.size();
        line = "received report " + code + ": team " + found->second.team + ", " +
               std::to_string(found->second.texts.size()) + " part(s), " + std::to_string(bytes) + " bytes";
    }
    if (received_) received_(line);
    return {200, json({{"result", "success"}})};
}

SupportServices::Answer SupportServices::ticket(const RecordedRequest& request) {
    // With exceptions turned off, text that is not JSON gives a discarded value, which is no
    // object and so leads to the 422 answer.
    const auto body = nlohmann::json::parse(request.body, nullptr, false);
    // The tests run left to right, and contains comes before each index because indexing a const
    // json with a missing key is undefined.
    const bool valid = body.is_object() && body.contains("request") && body["request"].is_object() &&
                       body["request"].contains("requester") && body["request"]["requester"].is_object() &&
                       body["request"]["requester"].value("email", "") != "" &&
                       body["request"].contains("subject") && body["request"]["subject"].is_string();
    if (!valid) return {422, json({{"error", "RecordInvalid"}, {"description", "Record validation errors"}})};
    long long id = 0;
    {
        std::lock_guard lock(mutex_);
        tickets_.push_back(body["request"].dump());
        id = nextTicket_++;
    }
    // The subject is dumped as JSON, so a line break in it is printed escaped and cannot split the
    // line.
    if (received_)
        received_("received ticket " + std::to_string(id) + ": " + body["request"]["subject"].dump() +
                  " from " + body["request"]["requester"].value("email", ""));
    return {201, json({{"request",
                        {{"id", id},
                         {"subject", body["request"]["subject"]},
                         {"requester_id", 90001},
                         {"status", "new"}}}})};
}

// Returns a copy made under the lock, so the caller can read it while requests continue.
std::map<std::string, SupportServices::Report> SupportServices::reports() const {
    std::lock_guard lock(mutex_);
    return reports_;
}

std::vector<std::string> SupportServices::tickets() const {
    std::lock_guard lock(mutex_);
    return tickets_;
}

}  // namespace hv::emulator
