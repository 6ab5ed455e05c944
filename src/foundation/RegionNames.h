#pragma once

#include <string>
#include <string_view>

namespace hv {

// Names of regions in the user's language, from ICU, kept per locale and code: the location lists ask for
// the same few hundred names on every keystroke.
namespace RegionNames {

// The current locale's name of a region code ("DE" -> "Germany"; case does not matter); empty when the
// locale has no name for it (ICU answers such codes with the code itself).
std::string name(std::string_view regionCode);
// The same for a locale named by its ICU identifier ("de_AT").
std::string name(std::string_view regionCode, const std::string& localeId);

}  // namespace RegionNames
}  // namespace hv
