/*
 * Turns a parameter map into a URL query, a form body or a JSON body. encodeParameters() picks the
 * target from the encoding and the HTTP method; the query and the form share queryString(), which
 * converts values with parameterText() and then escapes them. JSON skips both steps and keeps the
 * value types.
 */
#include "api/core/ParameterEncoding.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>

namespace hv::api {
namespace {

std::string escape(const std::string& text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    // Bytes must be unsigned here: std::isalnum() is undefined for negative values, and the shift
    // has to yield 0 to 15. Byte 0xC3 gives hex[12] and hex[3], so "%C3".
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/' || c == '?') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

bool carriesQuery(HttpMethod method) {
    return method == HttpMethod::get || method == HttpMethod::head || method == HttpMethod::del;
}

}  // namespace

std::string parameterText(const ParameterValue& value) {
    if (const auto* text = std::get_if<std::string>(&value)) return *text;
    if (const auto* integer = std::get_if<std::int64_t>(&value)) return std::to_string(*integer);
    const double number = std::get<double>(value);
    // Handled before the digits are made, or the ".0" rule below would turn "inf" into "inf.0".
    if (std::isnan(number)) return "nan";
    if (std::isinf(number)) return number > 0 ? "inf" : "-inf";
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, number);
    std::string out(buffer, end);
    // 13 comes out as "13" and becomes "13.0"; 1e20 comes out as "1e+20" and stays.
    if (out.find_first_of(".e") == std::string::npos) out += ".0";
    return out;
}

std::string queryString(const Parameters& parameters) {
    std::string out;
    for (const auto& [key, value] : parameters) {
        if (!out.empty()) out += '&';
        out += escape(key) + "=" + escape(parameterText(value));
    }
    return out;
}

void encodeParameters(HttpRequest& request, const Parameters& parameters, ParameterEncoding encoding) {
    if (encoding == ParameterEncoding::json) {
        nlohmann::json object = nlohmann::json::object();
        for (const auto& [key, value] : parameters) {
            // Each alternative is stored with its own type, so the integer 5 is written as 5 and
            // the text "5" as a quoted string.
            std::visit([&](const auto& v) { object[key] = v; }, value);
        }
        request.body = object.dump();
        if (!findHeader(request.headers, "Content-Type"))
            request.headers.emplace_back("Content-Type", "application/json");
        return;
    }
    if (parameters.empty()) return;
    if (carriesQuery(request.method)) {
        // The query has to stand before the fragment: "/a?x=1#top" with b=2 becomes
        // "/a?x=1&b=2#top". Without a '#', substr(0, npos) takes the whole URL.
        const size_t fragment = request.url.find('#');
        std::string url = request.url.substr(0, fragment);
        url += (url.find('?') == std::string::npos ? "?" : "&") + queryString(parameters);
        if (fragment != std::string::npos) url += request.url.substr(fragment);
        request.url = std::move(url);
    } else {
        request.body = queryString(parameters);
        if (!findHeader(request.headers, "Content-Type")) {
            request.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded; charset=utf-8");
        }
    }
}

}  // namespace hv::api
