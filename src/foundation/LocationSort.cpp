/*
 * Orders the rows of a location list by a chosen column within a fixed frame of section, header
 * and pinning. sort() first reduces each row to a RowKey holding what the comparison needs, then
 * sorts indices by those keys and finally moves the rows into place. The public before() builds
 * the keys for just two rows and applies the same comparison, so both agree on the order.
 */
#include "foundation/LocationSort.h"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <string>
#include <vector>

#include "foundation/Favorites.h"
#include "foundation/Locations.h"
#include "foundation/RegionNames.h"

namespace hv::LocationSort {
namespace {

// UTF-8 bytes of the NFC form: their byte order is the order of Unicode scalar values.
std::string composed(const std::string& text) {
    UErrorCode status = U_ZERO_ERROR;
    const auto* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) return text;
    const auto source = icu::UnicodeString::fromUTF8(text);
    // Text that is already composed is returned without a conversion. A failure of this check may
    // leave an error in the status, hence the reset before normalizing.
    if (nfc->isNormalized(source, status) && U_SUCCESS(status)) return text;
    status = U_ZERO_ERROR;
    const auto normalized = nfc->normalize(source, status);
    if (U_FAILURE(status)) return text;
    std::string out;
    normalized.toUTF8String(out);
    return out;
}

// What the order reads of one row, taken once per sort.
struct RowKey {
    bool pinned = false;
    int section = -1;  // rows without a category before all categories
    bool header = false;
    // In composed form, so an accented letter compares equal whether it was stored as one code
    // point or as a letter with a combining mark.
    std::string title;
    std::int64_t load = 0;
    bool favorite = false;
    bool country = false;
    // Also empty when the record's distance is not a number.
    std::optional<double> distance;
    std::string regionName;
};

// Fills the frame fields and the title, then only what the chosen key compares; the other fields
// keep their defaults and must not be read for that key.
RowKey keyOf(const LocationTableItem& row, Key key, const FavoritesHandler& favorites) {
    RowKey out;
    out.section = row.section ? static_cast<int>(*row.section) : -1;
    out.header = row.isHeader();
    const auto& location = row.location;
    // A row without a location still sorts by section and header, but counts as unpinned with an
    // empty title.
    if (!location) return out;
    out.pinned = location->isPinned;
    out.title = composed(location->title());
    switch (key) {
        case Key::title:
            break;
        case Key::load:
            out.load = location->load();
            break;
        case Key::favorites:
            out.favorite = location->isFavorite(favorites);
            break;
        case Key::distance:
            if (const auto* country = dynamic_cast<const LocationCountry*>(location.get())) {
                out.country = true;
                // A NaN would make every "less than" test false, so it would seem equal to all
                // other distances and the ordering would no longer be consistent, which the sort
                // requires.
                if (country->country->distance && !std::isnan(*country->country->distance))
                    out.distance = country->country->distance;
                out.regionName = composed(RegionNames::name(country->country->countryCode));
            }
            break;
    }
    return out;
}

// Negative, zero or positive for the rules that precede the key. Sections come before pinning so that a
// pinned row stays under its section's header.
int compareFrame(const RowKey& a, const RowKey& b) {
    // The lower section goes first: a row without a category, at -1, precedes a general one, at 1.
    if (a.section != b.section) return a.section < b.section ? -1 : 1;
    if (a.header != b.header) return a.header ? -1 : 1;
    if (a.pinned != b.pinned) return a.pinned ? -1 : 1;
    return 0;
}

bool before(const RowKey& a, const RowKey& b, Key key, bool ascending) {
    // Decided before the direction is looked at, so pinned rows and headers stay on top in
    // descending order too.
    if (const int frame = compareFrame(a, b)) return frame < 0;
    switch (key) {
        case Key::title:
            // Descending swaps the operands instead of negating the result; a negation would
            // answer true for equal titles and break the strict ordering.
            return ascending ? a.title < b.title : b.title < a.title;
        case Key::load:
            if (a.load != b.load) return ascending ? a.load < b.load : b.load < a.load;
            // The tie-break ignores the direction: loads 40 "B", 40 "A", 10 "C" sorted descending
            // give "A", "B", "C".
            return a.title < b.title;
        case Key::favorites:
            // Exactly one of the two is a favourite here, so returning a single flag settles the
            // pair.
            if (a.favorite != b.favorite) return ascending ? a.favorite : b.favorite;
            return a.title < b.title;
        case Key::distance:
            if (a.country != b.country) return a.country;
            // Two rows that are not countries count as equal, and the stable sort leaves them in
            // their given order.
            if (!a.country) return false;
            if (a.distance.has_value() != b.distance.has_value()) return a.distance.has_value();
            // Testing one side is enough, as the line above has settled pairs in which only one
            // has a distance.
            if (a.distance && *a.distance != *b.distance)
                return ascending ? *a.distance < *b.distance : *b.distance < *a.distance;
            return a.regionName < b.regionName;
    }
    return false;
}

}  // namespace

std::optional<Key> keyNamed(std::string_view name) {
    if (name == "title") return Key::title;
    if (name == "load") return Key::load;
    if (name == "distance") return Key::distance;
    if (name == "favorites") return Key::favorites;
    return std::nullopt;
}

bool before(const LocationTableItem& a, const LocationTableItem& b, Key key, bool ascending,
            const FavoritesHandler& favorites) {
    return before(keyOf(a, key, favorites), keyOf(b, key, favorites), key, ascending);
}

void sort(LocationTableItems& rows, Key key, bool ascending, const FavoritesHandler& favorites) {
    std::vector<RowKey> keys;
    keys.reserve(rows.size());
    // Taken up front because normalizing titles and looking up favourites or region names would
    // otherwise be repeated for each comparison.
    for (const auto& row : rows) keys.push_back(keyOf(row, key, favorites));
    std::vector<std::size_t> order(rows.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    // Only the indices move while sorting, so each index keeps pointing at the matching row and
    // key.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return before(keys[a], keys[b], key, ascending); });
    LocationTableItems sorted;
    sorted.reserve(rows.size());
    // An order of 2, 0, 1 takes rows[2] first. Each index occurs once, so no row is read after it
    // was moved from.
    for (const auto index : order) sorted.push_back(std::move(rows[index]));
    rows = std::move(sorted);
}

}  // namespace hv::LocationSort
