#pragma once

#include <optional>
#include <string>

namespace hv::api {

// One name-value pair of a URL's query. Items have a total order: by name, then by value, an absent value
// counting as empty text. Requests keep their items in the order they were built; nothing sorts by this.
struct URLQueryItem {
    std::string name;
    std::optional<std::string> value;

    friend bool operator==(const URLQueryItem&, const URLQueryItem&) = default;
    friend bool operator<(const URLQueryItem& a, const URLQueryItem& b) {
        if (a.name != b.name) return a.name < b.name;
        return a.value.value_or("") < b.value.value_or("");
    }
    friend bool operator>(const URLQueryItem& a, const URLQueryItem& b) { return b < a; }
    friend bool operator<=(const URLQueryItem& a, const URLQueryItem& b) { return !(b < a); }
    friend bool operator>=(const URLQueryItem& a, const URLQueryItem& b) { return !(a < b); }
};

}  // namespace hv::api
