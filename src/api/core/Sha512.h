#pragma once

#include <string>
#include <string_view>

namespace hv::api {

// SHA-512 of the text's UTF-8 bytes as 128 lower-case hexadecimal digits.
std::string sha512Hex(std::string_view text);

}  // namespace hv::api
