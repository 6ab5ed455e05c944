#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "api/core/CacheId.h"

namespace hv {

// The favourites as earlier versions stored them: a property list (binary or XML) of one dictionary whose
// "items" are location records. Read only, never written.
namespace OldFavorites {

// The keys of the records in their order, without private servers (country code "AB" or a name ending in
// "(Private)"). None when the data is not such a property list or any record lacks a required key, has a
// value of the wrong type or an unknown kind or category: one bad record fails the whole list.
std::optional<std::vector<api::CacheId>> decode(std::string_view propertyList);

}  // namespace OldFavorites
}  // namespace hv
