#pragma once

#include <string_view>

namespace hv::api {

// True when `host` is, as a whole, four decimal octets 0 to 255 without leading zeros, separated by dots
// ("192.0.2.1"; not "01.2.3.4", "256.1.1.1", "1.2.3" or an address followed by a blank). Meta proxies are
// addressed only in this form.
bool isIPv4Literal(std::string_view host);

}  // namespace hv::api
