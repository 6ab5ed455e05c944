#include "platform/http/CurlCommand.h"

#include <algorithm>
#include <cctype>
#include <string_view>

namespace hv {
namespace {
std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\' || c == '$' || c == '`') out += '\\';
        out += c;
    }
    return out + "\"";
}

// Credentials headers, whose values the log scrubber would mask anyway: leaving them out here spares it the
// most expensive part of its work on every request.
bool isCredentialsHeader(const std::string& name) {
    auto equals = [&](std::string_view other) {
        return name.size() == other.size() &&
               std::equal(name.begin(), name.end(), other.begin(), [](char a, char b) {
                   return std::tolower(static_cast<unsigned char>(a)) ==
                          std::tolower(static_cast<unsigned char>(b));
               });
    };
    return equals("Authorization") || equals("Proxy-Authorization");
}
}  // namespace

std::string curlCommandLine(const HttpRequest& request) {
    std::string out = "$ curl -v";
    out += " \\\n\t-X " + std::string(httpMethodName(request.method));
    for (const auto& [name, value] : request.headers) {
        out += " \\\n\t-H " + quoted(name + ": " + (isCredentialsHeader(name) ? "OBFUSCATED" : value));
    }
    if (request.body) out += " \\\n\t-d " + quoted(*request.body);
    out += " \\\n\t" + quoted(request.url);
    return out;
}

}  // namespace hv
