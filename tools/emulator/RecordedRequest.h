#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace hv::emulator {

// One request as it arrived on the wire: nothing reordered, nothing merged.
struct RecordedRequest {
    std::string method;
    std::string target;                                        // path and query as sent
    std::string path;                                          // without the query, not decoded
    std::vector<std::pair<std::string, std::string>> query;    // decoded, in order
    std::vector<std::pair<std::string, std::string>> headers;  // in order, names as sent
    std::string body;

    std::optional<std::string> header(const std::string& name) const;
    std::optional<std::string> queryValue(const std::string& name) const;
    std::vector<std::string> headerNames() const;
    std::vector<std::string> queryNames() const;
};

// Parses "METHOD target HTTP/1.1\r\nName: value\r\n...\r\n\r\n" (the head only).
std::optional<RecordedRequest> parseRequestHead(const std::string& head);
std::string percentDecode(const std::string& text);

}  // namespace hv::emulator
