#pragma once

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "api/core/JsonReading.h"

namespace hv::api {

struct Server;

// Reads a server-list answer straight into the records while the text is parsed, without building a
// document of each element: the records Server::fromJson would give, for the shape the service sends (every
// server with a "location" and a well-formed "statistics" object, no key twice in one object, no structure
// where a single value belongs). Any other text, malformed or not, gives none: the caller then decodes it
// the general way, which also reports its errors.
std::optional<std::vector<std::shared_ptr<Server>>> readServerList(std::string_view bytes, KeyStrategy keys);

}  // namespace hv::api
