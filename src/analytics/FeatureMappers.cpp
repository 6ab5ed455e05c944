/*
 * Converts between the application's dynamic values, the two event-data types and the flag
 * client's JSON. Each nested conversion visits the variant, copies scalars and calls itself for
 * the elements of arrays and objects, so its depth follows the nesting of the input. Event data
 * crosses two mappers in turn, first from the caller's type to the package's type and then to
 * JSON. Context attributes use a flat rule of their own that differs from the nested one for
 * single-precision numbers and containers.
 */
#include "analytics/FeatureMappers.h"

namespace hv::analytics {

FlagValue DictionaryMapper::toFlagValue(const GenericValue& value) const {
    return std::visit(
        [this](const auto& v) -> FlagValue {
            using T = std::decay_t<decltype(v)>;
            // Tests exact types, so a float does not count as a double here and falls through to
            // the null branch.
            if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, bool> ||
                          std::is_same_v<T, double>) {
                return v;
            } else if constexpr (std::is_same_v<T, std::int64_t>) {
                // A double is exact for integers only up to 2^53: 9007199254740993 becomes
                // 9007199254740992.
                return static_cast<double>(v);
            } else if constexpr (std::is_same_v<T, GenericValue::Array>) {
                // Starts as an explicit array so that an empty input gives [] and not null; the
                // dictionary branch does the same to get {}.
                FlagValue out = FlagValue::array();
                for (const auto& element : v) out.push_back(toFlagValue(element));
                return out;
            } else if constexpr (std::is_same_v<T, GenericValue::Dictionary>) {
                FlagValue out = FlagValue::object();
                for (const auto& [key, element] : v) out[key] = toFlagValue(element);
                return out;
            } else {
                return nullptr;
            }
        },
        value.value);
}

GenericValue DictionaryMapper::fromFlagValue(const FlagValue& value) const {
    switch (value.type()) {
        case FlagValue::value_t::boolean:
            return value.get<bool>();
        // All three number kinds end as a double, so an integer 3 sent through toFlagValue and
        // back returns as 3.0 and no longer equals the original GenericValue.
        case FlagValue::value_t::number_integer:
        case FlagValue::value_t::number_unsigned:
        case FlagValue::value_t::number_float:
            return value.get<double>();
        case FlagValue::value_t::string:
            return value.get<std::string>();
        case FlagValue::value_t::array: {
            GenericValue::Array out;
            for (const auto& element : value) out.push_back(fromFlagValue(element));
            return out;
        }
        case FlagValue::value_t::object: {
            GenericValue::Dictionary out;
            // Recurses per entry, so a null member stays in the dictionary as an empty text
            // instead of disappearing.
            for (const auto& [key, element] : value.items()) out[key] = fromFlagValue(element);
            return out;
        }
        // Reached by null and by the library's remaining kinds, such as binary; the result cannot
        // be told apart from a real empty string.
        default:
            return std::string();
    }
}

namespace {

// The two event types have the same shape but different tags, so C++ offers no conversion between
// them and the tree has to be rebuilt node by node.
template <class From, class To>
To convertTrackInformation(const From& information) {
    return std::visit(
        [](const auto& v) -> To {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, typename From::Array>) {
                typename To::Array out;
                // The element type is the outer type itself, so both template arguments are named
                // again; To cannot be deduced from the argument.
                for (const auto& element : v) out.push_back(convertTrackInformation<From, To>(element));
                return To{out};
            } else if constexpr (std::is_same_v<T, typename From::Object>) {
                typename To::Object out;
                for (const auto& [key, element] : v) out[key] = convertTrackInformation<From, To>(element);
                return To{out};
            } else {
                // The leaf types (bool, double, string, null) are identical in both variants, so
                // the value carries over as it is.
                return To{v};
            }
        },
        information.value);
}

}  // namespace

// Recursion goes through map itself, so {"a": [1, null]} becomes a JSON object holding an array
// with 1.0 and null.
FlagValue FlagServiceTrackInformationMapper::map(const TrackInformation& information) const {
    return std::visit(
        [this](const auto& v) -> FlagValue {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, TrackInformation::Array>) {
                FlagValue out = FlagValue::array();
                for (const auto& element : v) out.push_back(map(element));
                return out;
            } else if constexpr (std::is_same_v<T, TrackInformation::Object>) {
                FlagValue out = FlagValue::object();
                for (const auto& [key, element] : v) out[key] = map(element);
                return out;
            } else {
                return v;
            }
        },
        information.value);
}

TrackInformation OrvoTrackInformationMapper::map(const OrvoTrackInformation& information) const {
    return convertTrackInformation<OrvoTrackInformation, TrackInformation>(information);
}

// The variant holds exactly one type, so the order of these tests does not affect the result.
FlagValue attributeValue(const GenericValue& value) {
    if (const auto* text = std::get_if<std::string>(&value.value)) return *text;
    if (const auto* number = std::get_if<double>(&value.value)) return *number;
    if (const auto* integer = std::get_if<std::int64_t>(&value.value)) return static_cast<double>(*integer);
    // Widening keeps the float's exact value, not its decimal spelling: 0.1f becomes about
    // 0.10000000149. DictionaryMapper would turn the same float into null.
    if (const auto* single = std::get_if<float>(&value.value)) return static_cast<double>(*single);
    if (const auto* flag = std::get_if<bool>(&value.value)) return *flag;
    return nullptr;
}

}  // namespace hv::analytics
