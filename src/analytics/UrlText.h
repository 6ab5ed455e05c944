#pragma once

#include <string>
#include <string_view>

namespace hv::analytics {

// True when the text parses as an absolute URL with a scheme and a host.
bool isAbsoluteUrl(const std::string& text);

}  // namespace hv::analytics
