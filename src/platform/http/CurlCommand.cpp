#include "platform/http/CurlCommand.h"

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
}  // namespace

std::string curlCommandLine(const HttpRequest& request) {
    std::string out = "$ curl -v";
    out += " \\\n\t-X " + std::string(httpMethodName(request.method));
    for (const auto& [name, value] : request.headers) out += " \\\n\t-H " + quoted(name + ": " + value);
    if (request.body) out += " \\\n\t-d " + quoted(*request.body);
    out += " \\\n\t" + quoted(request.url);
    return out;
}

}  // namespace hv
