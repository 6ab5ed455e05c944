/*
 * Extends the path of an address through libcurl's URL parser instead of joining strings, so the
 * other parts of the address, such as a query, stay in place.
 */
#include "feedback/UrlPath.h"

#include <curl/curl.h>

#include <memory>

namespace hv::feedback {

std::optional<std::string> appendingPathComponents(const std::string& address,
                                                   const std::vector<std::string>& components) {
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), curl_url_cleanup);
    // Without flags the parser refuses an address that has no scheme.
    if (!url || address.empty() || curl_url_set(url.get(), CURLUPART_URL, address.c_str(), 0) != CURLUE_OK)
        return std::nullopt;
    char* rawPath = nullptr;
    if (curl_url_get(url.get(), CURLUPART_PATH, &rawPath, 0) != CURLUE_OK) return std::nullopt;
    std::string path = rawPath;
    curl_free(rawPath);
    for (const auto& component : components) {
        // Adds a slash only where none ends the path: both "/base" and "/base/" with "api" give
        // "/base/api".
        if (path.empty() || path.back() != '/') path += '/';
        // Escaping also covers slashes, so "a/b" becomes the single segment "a%2Fb".
        char* escaped = curl_easy_escape(nullptr, component.c_str(), static_cast<int>(component.size()));
        if (!escaped) return std::nullopt;
        path += escaped;
        curl_free(escaped);
    }
    // The segments are already escaped, so no encoding flag is passed; it would escape the percent
    // signs again.
    if (curl_url_set(url.get(), CURLUPART_PATH, path.c_str(), 0) != CURLUE_OK) return std::nullopt;
    char* built = nullptr;
    if (curl_url_get(url.get(), CURLUPART_URL, &built, 0) != CURLUE_OK) return std::nullopt;
    std::string result = built;
    curl_free(built);
    return result;
}

}  // namespace hv::feedback
