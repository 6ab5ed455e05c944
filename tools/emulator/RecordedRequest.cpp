/*
 * Turns the raw head of an HTTP request into a RecordedRequest and answers lookups on it.
 * parseRequestHead splits the request line, decodes the query through percentDecode and collects
 * the headers in arrival order, leaving the body empty for the caller to fill. Header lookups
 * ignore letter case while query lookups compare exactly, and both return the first match when a
 * name is repeated.
 */
#include "emulator/RecordedRequest.h"

#include <algorithm>
#include <cctype>
#include <sstream>

namespace hv::emulator {
namespace {
bool sameName(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}
// Returns -1 for a character that is no hex digit, which is how percentDecode tells an escape from
// a stray percent sign.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
}  // namespace

// Also turns '+' into a space, so "a%2Fb+c" becomes "a/b c". An incomplete or malformed escape
// such as "%4" or "%zz" is copied unchanged.
std::string percentDecode(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 &&
            hexValue(text[i + 2]) >= 0) {
            out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            i += 2;
        } else if (text[i] == '+') {
            out += ' ';
        } else {
            out += text[i];
        }
    }
    return out;
}

std::optional<RecordedRequest> parseRequestHead(const std::string& head) {
    std::istringstream in(head);
    std::string line;
    if (!std::getline(in, line)) return std::nullopt;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    RecordedRequest request;
    std::istringstream requestLine(line);
    std::string version;
    // Fewer than three words on the request line reject the whole head.
    if (!(requestLine >> request.method >> request.target >> version)) return std::nullopt;
    const size_t question = request.target.find('?');
    // Without a question mark the position is npos, and substr then yields the whole target.
    request.path = request.target.substr(0, question);
    if (question != std::string::npos) {
        std::istringstream query(request.target.substr(question + 1));
        std::string pair;
        while (std::getline(query, pair, '&')) {
            // Splitting comes before decoding, so an encoded "%26" or "%3D" stays inside its name
            // or value. Only the first '=' counts: "a=b=c" gives "a" and "b=c".
            const size_t eq = pair.find('=');
            request.query.emplace_back(
                percentDecode(pair.substr(0, eq)),
                eq == std::string::npos ? std::string() : percentDecode(pair.substr(eq + 1)));
        }
    }
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) break;
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string value = line.substr(colon + 1);
        // For a blank value the search returns npos and the erase leaves an empty string.
        value.erase(0, value.find_first_not_of(" \t"));
        request.headers.emplace_back(line.substr(0, colon), value);
    }
    return request;
}

std::optional<std::string> RecordedRequest::header(const std::string& name) const {
    for (const auto& [key, value] : headers) {
        if (sameName(key, name)) return value;
    }
    return std::nullopt;
}

std::optional<std::string> RecordedRequest::queryValue(const std::string& name) const {
    for (const auto& [key, value] : query) {
        if (key == name) return value;
    }
    return std::nullopt;
}

std::vector<std::string> RecordedRequest::headerNames() const {
    std::vector<std::string> names;
    for (const auto& h : headers) names.push_back(h.first);
    return names;
}

std::vector<std::string> RecordedRequest::queryNames() const {
    std::vector<std::string> names;
    for (const auto& q : query) names.push_back(q.first);
    return names;
}

}  // namespace hv::emulator
