#pragma once

#include <optional>
#include <string>

#include "api/core/Endpoint.h"

namespace hv::api {

// The path of a call: the endpoint's path followed directly by the additional path (which brings its own
// leading "/"), e.g. "servers" + "/42".
std::string apiCallPath(Endpoint endpoint, const std::optional<std::string>& additionalPath);

// The request URL: the base URL with the path appended as path segments (exactly one "/" between them;
// characters that may not stand in a URL path are percent-encoded). None when the base URL does not parse;
// such a call must not be sent.
std::optional<std::string> apiCallUrl(const std::string& baseUrl, const std::string& path);

}  // namespace hv::api
