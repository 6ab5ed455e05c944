#pragma once

#include <optional>
#include <string_view>

#include "foundation/LocationTableItem.h"

namespace hv {

class FavoritesHandler;

// The orders of the location lists, by the column the user sorts on. In every order rows of a lower
// favourites category come first, a category's header before its rows, pinned rows before the others; then
// the key.
// The orders are strict weak orderings and the sort is stable, so rows the key does not tell apart keep
// their order.
namespace LocationSort {

enum class Key : int { title, load, distance, favorites };

// "title", "load", "distance", "favorites"; none for any other text.
std::optional<Key> keyNamed(std::string_view name);

// - title: titles as Unicode text (canonically equivalent titles are equal; not locale-aware).
// - load: smaller first when ascending; equal loads by title ascending in both directions.
// - distance: countries before other rows, countries with a distance before those without; smaller first when
//   ascending; equal distances by the country's name in the user's language, ascending.
// - favorites: favourites first when ascending, last when descending; then by title ascending.
void sort(LocationTableItems& rows, Key key, bool ascending, const FavoritesHandler& favorites);
// Whether row `a` goes before row `b` in that order (what sort() uses, one row pair at a time).
bool before(const LocationTableItem& a, const LocationTableItem& b, Key key, bool ascending,
            const FavoritesHandler& favorites);

}  // namespace LocationSort
}  // namespace hv
