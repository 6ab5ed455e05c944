#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace hv {

enum class HttpMethod : int { get = 0, post = 1, put = 2, del = 3, head = 4, patch = 5 };

std::string_view httpMethodName(HttpMethod method);

// Header fields in the order they go on the wire.
using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// Case-insensitive lookup of the first field with that name.
std::optional<std::string> findHeader(const HttpHeaders& headers, std::string_view name);
// Replaces the first field with that name (compared without regard to case) in place, or appends it;
// later duplicates are removed.
void setHeader(HttpHeaders& headers, std::string name, std::string value);

struct HttpRequest {
    HttpMethod method = HttpMethod::get;
    std::string url;
    HttpHeaders headers;
    // Sent as the body whatever the method (a GET may carry one).
    std::optional<std::string> body;
    // Offer every compression the client can decode; otherwise ask for the answer as it is ("identity").
    // Pays for large answers only: on a small one the server's and the client's work cost more than the few
    // bytes saved.
    bool acceptsCompression = false;
};

// The text for a URL: every byte but letters, digits, "-._~" and those listed in `keep` as "%XX" (upper-case
// hex). With nothing kept it is safe as one path segment or one query name or value: "/", "?", "&" and "="
// cannot reach the URL's structure.
std::string percentEncode(std::string_view text, std::string_view keep = {});

}  // namespace hv
