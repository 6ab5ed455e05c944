#pragma once

#include <string>
#include <string_view>

namespace hv::analytics {

// True when the text parses as an absolute URL with a scheme and a host.
bool isAbsoluteUrl(const std::string& text);

// The text as one URL path segment: every byte but letters, digits and "-._~" percent-encoded, so "/" and
// "?" cannot reach the path or the query.
std::string percentEncodePathSegment(std::string_view text);

}  // namespace hv::analytics
