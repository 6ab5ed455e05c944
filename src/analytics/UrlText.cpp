/*
 * Lets libcurl parse the text and then insists on a non-empty host.
 */
#include "analytics/UrlText.h"

#include <memory>

#include <curl/curl.h>

namespace hv::analytics {

bool isAbsoluteUrl(const std::string& text) {
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), &curl_url_cleanup);
    if (!handle) return false;
    // Without this flag libcurl refuses schemes it can't transfer, so a URL with an application's
    // own scheme would fail.
    if (curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
        return false;
    }
    char* host = nullptr;
    if (curl_url_get(handle.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK) return false;
    const bool hasHost = host && *host;
    curl_free(host);
    return hasHost;
}

}  // namespace hv::analytics
