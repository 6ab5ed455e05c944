/*
 * Builds request URLs in two steps: apiCallPath joins the endpoint and its additional path, then
 * apiCallUrl checks the base URL with libcurl and appends the path byte by byte, escaping what may
 * not stand there. The base URL itself is copied unescaped.
 */
#include "api/core/ApiCallUrl.h"

#include <memory>

#include <curl/curl.h>

namespace hv::api {
namespace {
// "?" and "#" are missing here, so a path cannot begin a query or fragment. "%" is missing too: a
// path must arrive unescaped, as "%20" would become "%2520".
bool allowedInPath(unsigned char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    switch (c) {
        case '-':
        case '.':
        case '_':
        case '~':
        case '!':
        case '$':
        case '&':
        case '\'':
        case '(':
        case ')':
        case '*':
        case '+':
        case ',':
        case ';':
        case '=':
        case ':':
        case '@':
        case '/':
            return true;
        default:
            return false;
    }
}

bool parses(const std::string& url) {
    // The handle is freed on every return, but the host text is a separate allocation that needs
    // curl_free.
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), &curl_url_cleanup);
    if (!handle) return false;
    if (curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return false;
    char* host = nullptr;
    if (curl_url_get(handle.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK) return false;
    const bool hasHost = host && *host;
    curl_free(host);
    return hasHost;
}

// The base URL of every call of one backend is the same: it is parsed once per thread.
bool parsesCached(const std::string& baseUrl) {
    // Only a success is remembered, so a base URL that fails is parsed again at each call.
    thread_local std::string lastParsed;
    if (!lastParsed.empty() && lastParsed == baseUrl) return true;
    if (!parses(baseUrl)) return false;
    lastParsed = baseUrl;
    return true;
}
}  // namespace

std::string apiCallPath(Endpoint endpoint, const std::optional<std::string>& additionalPath) {
    std::string path(rawValue(endpoint));
    if (additionalPath) path += *additionalPath;
    return path;
}

std::optional<std::string> apiCallUrl(const std::string& baseUrl, const std::string& path) {
    if (!parsesCached(baseUrl)) return std::nullopt;
    static const char* hex = "0123456789ABCDEF";
    std::string url;
    url.reserve(baseUrl.size() + path.size() + 1);
    url = baseUrl;
    // A base ending in "/v2" or "/v2/" with the path "/servers/42" gives "/v2/servers/42" either
    // way. Only leading slashes of the path are dropped; later ones stay.
    if (url.empty() || url.back() != '/') url += '/';
    std::size_t start = 0;
    while (start < path.size() && path[start] == '/') ++start;
    for (std::size_t i = start; i < path.size(); ++i) {
        // Without the unsigned type, bytes above 0x7F could be negative and index outside the hex
        // digits. In UTF-8 "é" is the bytes C3 A9 and becomes "%C3%A9".
        const auto c = static_cast<unsigned char>(path[i]);
        if (allowedInPath(c)) {
            url += static_cast<char>(c);
        } else {
            url += '%';
            url += hex[c >> 4];
            url += hex[c & 0xF];
        }
    }
    return url;
}

}  // namespace hv::api
