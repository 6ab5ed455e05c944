#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace hv::analytics {

// The flag client's JSON value: null, Boolean, number (always a double), string, array, object.
using FlagValue = nlohmann::json;

// A dynamically typed value as callers of the feature manager hand it over: the mappers treat single- and
// double-precision numbers differently, and `Other` stands for anything they cannot convert (a date).
struct GenericValue {
    struct Other {
        bool operator==(const Other&) const = default;
    };
    using Array = std::vector<GenericValue>;
    using Dictionary = std::map<std::string, GenericValue>;
    std::variant<Other, std::string, bool, std::int64_t, float, double, Array, Dictionary> value;

    GenericValue() = default;
    template <class T>
    requires(!std::is_same_v<std::decay_t<T>, GenericValue>) GenericValue(T v) : value(std::move(v)) {}
    GenericValue(const char* text) : value(std::string(text)) {}
    GenericValue(int v) : value(static_cast<std::int64_t>(v)) {}

    bool operator==(const GenericValue& other) const { return value == other.value; }
};
using GenericDictionary = GenericValue::Dictionary;

// A custom event's data. Two tagged types with the same cases: OrvoTrackInformation for callers,
// TrackInformation inside the package. Numbers compare as doubles, so NaN equals nothing.
template <class Tag>
struct BasicTrackInformation {
    using Array = std::vector<BasicTrackInformation>;
    using Object = std::map<std::string, BasicTrackInformation>;
    std::variant<bool, double, std::string, Array, Object, std::nullptr_t> value = nullptr;

    bool operator==(const BasicTrackInformation& other) const { return value == other.value; }
};
struct TrackInformationTag {};
struct OrvoTrackInformationTag {};
using TrackInformation = BasicTrackInformation<TrackInformationTag>;
using OrvoTrackInformation = BasicTrackInformation<OrvoTrackInformationTag>;

// The flag client's refusal (of a context, mostly).
struct FlagClientError {
    std::string description;
    bool operator==(const FlagClientError&) const = default;
};

struct FeatureManagerError {
    enum class Kind : int { incompleteData = 0, unableToCreateManager = 1, wrongFeatureFlagType = 2 };
    Kind kind;
    std::optional<FlagClientError> underlying;  // incompleteData only
    bool operator==(const FeatureManagerError&) const = default;
};

// Success with a value, or the error.
template <class T>
using FeatureResult = std::variant<T, FeatureManagerError>;
// Success (none) or the error.
using FeatureStatus = std::optional<FeatureManagerError>;

}  // namespace hv::analytics
