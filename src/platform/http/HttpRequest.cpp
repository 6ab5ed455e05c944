/*
 * Header lookup and replacement scan the list linearly through one shared case-blind comparison,
 * so both agree on which fields match; method naming and URL escaping are independent of them and
 * keep no state.
 */
#include "platform/http/HttpRequest.h"

#include <algorithm>
#include <cctype>

namespace hv {
namespace {
bool sameName(std::string_view a, std::string_view b) {
    // Sizes are compared first because this form of std::equal reads as many characters from `b`
    // as `a` has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // std::tolower is undefined for negative values other than EOF, which a plain char
               // above 0x7F can be.
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}
}  // namespace

std::string_view httpMethodName(HttpMethod method) {
    switch (method) {
        case HttpMethod::get:
            return "GET";
        case HttpMethod::post:
            return "POST";
        case HttpMethod::put:
            return "PUT";
        case HttpMethod::del:
            return "DELETE";
        case HttpMethod::head:
            return "HEAD";
        case HttpMethod::patch:
            return "PATCH";
    }
    return "GET";
}

std::optional<std::string> findHeader(const HttpHeaders& headers, std::string_view name) {
    for (const auto& [key, value] : headers) {
        // The value is copied out; a field present with an empty value gives an empty string, not
        // nullopt.
        if (sameName(key, name)) return value;
    }
    return std::nullopt;
}

void setHeader(HttpHeaders& headers, std::string name, std::string value) {
    auto first =
        std::find_if(headers.begin(), headers.end(), [&](const auto& h) { return sameName(h.first, name); });
    if (first == headers.end()) {
        headers.emplace_back(std::move(name), std::move(value));
        return;
    }
    first->first = std::move(name);
    first->second = std::move(value);
    // `name` has been moved from, so later duplicates are compared with the stored name; `first`
    // stays put because removal starts after it.
    const std::string& kept = first->first;
    headers.erase(std::remove_if(std::next(first), headers.end(),
                                 [&](const auto& h) { return sameName(h.first, kept); }),
                  headers.end());
}

std::string percentEncode(std::string_view text, std::string_view keep) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        const bool unreserved = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                                (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' ||
                                byte == '~' || keep.find(c) != std::string_view::npos;
        if (unreserved) {
            out.push_back(c);
        } else {
            out.push_back('%');
            // High half first, then low: "/" is 0x2F, giving "%2F". The unsigned byte keeps both
            // indexes within 0 to 15.
            out.push_back(hex[byte >> 4]);
            out.push_back(hex[byte & 0x0F]);
        }
    }
    return out;
}

}  // namespace hv
