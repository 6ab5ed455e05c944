#pragma once

#include <optional>
#include <string_view>

#include "api/model/Status.h"

namespace hv::api {

// Reads a status answer straight into the record while the text is parsed, without building a document: the
// record Status::fromJson would give, for the shape the service sends (no key twice in one object, every
// value it reads of the expected type, every captive probe whole). Any other text, malformed or not, gives
// none: the caller then decodes it the general way, which also reports its errors.
std::optional<Status> readStatus(std::string_view bytes);

}  // namespace hv::api
