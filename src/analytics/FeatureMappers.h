#pragma once

#include "analytics/FeatureValues.h"

namespace hv::analytics {

// Generic values to and from the flag client's JSON values.
class JsonMappeable {
  public:
    virtual ~JsonMappeable() = default;
    virtual FlagValue toFlagValue(const GenericValue& value) const = 0;
    virtual GenericValue fromFlagValue(const FlagValue& value) const = 0;
};

// Text, Boolean, double, integer (as a double), arrays and dictionaries element by element; anything else,
// single-precision numbers included, becomes null. Back: numbers as doubles, null as the empty text.
class DictionaryMapper final : public JsonMappeable {
  public:
    FlagValue toFlagValue(const GenericValue& value) const override;
    GenericValue fromFlagValue(const FlagValue& value) const override;
};

class TrackInformationMappeable {
  public:
    virtual ~TrackInformationMappeable() = default;
    virtual FlagValue map(const TrackInformation& information) const = 0;
};

// Case by case: bool, number, string, array, object, null.
class FlagServiceTrackInformationMapper final : public TrackInformationMappeable {
  public:
    FlagValue map(const TrackInformation& information) const override;
};

class OrvoTrackInformationMappeable {
  public:
    virtual ~OrvoTrackInformationMappeable() = default;
    virtual TrackInformation map(const OrvoTrackInformation& information) const = 0;
};

class OrvoTrackInformationMapper final : public OrvoTrackInformationMappeable {
  public:
    TrackInformation map(const OrvoTrackInformation& information) const override;
};

// A context attribute from a generic value: text, double, integer and single-precision numbers (widened),
// Boolean; anything else (arrays and dictionaries included, nothing nested is converted) is null.
FlagValue attributeValue(const GenericValue& value);

}  // namespace hv::analytics
