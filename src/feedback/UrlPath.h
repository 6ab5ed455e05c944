#pragma once

#include <optional>
#include <string>
#include <vector>

namespace hv::feedback {

// The address with the components appended to its path, each percent-encoded as one segment; none when the
// address does not parse as an absolute URL.
std::optional<std::string> appendingPathComponents(const std::string& address,
                                                   const std::vector<std::string>& components);

}  // namespace hv::feedback
