#include "platform/http/CurlCommand.h"

#include <algorithm>
#include <cctype>
#include <initializer_list>
#include <string_view>

namespace hv {
namespace {
// Appends `parts` as one double-quoted shell word.
void appendQuoted(std::string& out, std::initializer_list<std::string_view> parts) {
    out += '"';
    for (const std::string_view part : parts) {
        // Runs without a special character are appended whole; `run` starts the one being read.
        std::size_t run = 0;
        for (std::size_t i = 0; i < part.size(); ++i) {
            const char c = part[i];
            if (c == '"' || c == '\\' || c == '$' || c == '`') {
                out.append(part, run, i - run);
                out += '\\';
                run = i;
            }
        }
        out.append(part, run);
    }
    out += '"';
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
    std::size_t size = 64 + request.url.size() + (request.body ? request.body->size() : 0);
    for (const auto& [name, value] : request.headers) size += 16 + name.size() + value.size();
    std::string out;
    out.reserve(size + size / 8);
    out += "$ curl -v \\\n\t-X ";
    out += httpMethodName(request.method);
    for (const auto& [name, value] : request.headers) {
        out += " \\\n\t-H ";
        appendQuoted(out, {name, ": ", isCredentialsHeader(name) ? std::string_view("OBFUSCATED") : value});
    }
    if (request.body) {
        out += " \\\n\t-d ";
        appendQuoted(out, {*request.body});
    }
    out += " \\\n\t";
    appendQuoted(out, {request.url});
    return out;
}

}  // namespace hv
