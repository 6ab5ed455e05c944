#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "api/core/JsonReading.h"

// What the readers that fill a record while its text is parsed (no document) see of a value that is not a
// structure, read the way the lenient readers of JsonReading.h read it.
namespace hv::api {

struct JsonScalar {
    enum class Kind { null, boolean, integer, unsignedInteger, floating, text };
    Kind kind = Kind::null;
    bool boolean = false;
    std::int64_t integer = 0;
    std::uint64_t unsignedInteger = 0;
    double floating = 0;
    std::string* text = nullptr;

    // json::asInt
    std::optional<std::int64_t> asInt() const {
        if (kind == Kind::integer) return integer;
        if (kind == Kind::unsignedInteger &&
            unsignedInteger <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return static_cast<std::int64_t>(unsignedInteger);
        return std::nullopt;
    }
    // json::asDouble: any number.
    std::optional<double> asDouble() const {
        switch (kind) {
            case Kind::integer:
                return static_cast<double>(integer);
            case Kind::unsignedInteger:
                return static_cast<double>(unsignedInteger);
            case Kind::floating:
                return floating;
            default:
                return std::nullopt;
        }
    }
    // decodeLenientInt
    std::optional<std::int64_t> lenientInt() const {
        if (auto number = asInt()) return number;
        if (kind == Kind::text) return parseDecimalInt(*text);
        return std::nullopt;
    }
    // decodeLenientDouble: a number, or a text C's strtod reads whole.
    std::optional<double> lenientDouble() const {
        if (kind == Kind::text) return parseCDouble(*text);
        return asDouble();
    }
    // decodeLenientBool
    std::optional<bool> lenientBool() const {
        switch (kind) {
            case Kind::boolean:
                return boolean;
            case Kind::integer:
            case Kind::unsignedInteger: {
                const auto number = asInt();
                return number && *number == 1;
            }
            case Kind::text:
                return *text == "true" || *text == "1";
            default:
                return std::nullopt;
        }
    }
    // json::stringOrNone; the text is taken, each value is read once.
    std::optional<std::string> takeText() const {
        if (kind != Kind::text) return std::nullopt;
        return std::move(*text);
    }
};

// The parser's events for values that are not structures, each handed to `Reader::scalar` as one JsonScalar.
template <class Reader>
class JsonScalarEvents {
  public:
    bool null() { return reader().scalar({}); }
    bool boolean(bool value) {
        JsonScalar s;
        s.kind = JsonScalar::Kind::boolean;
        s.boolean = value;
        return reader().scalar(s);
    }
    bool number_integer(Json::number_integer_t value) {
        JsonScalar s;
        s.kind = JsonScalar::Kind::integer;
        s.integer = value;
        return reader().scalar(s);
    }
    bool number_unsigned(Json::number_unsigned_t value) {
        JsonScalar s;
        s.kind = JsonScalar::Kind::unsignedInteger;
        s.unsignedInteger = value;
        return reader().scalar(s);
    }
    bool number_float(Json::number_float_t value, const Json::string_t&) {
        JsonScalar s;
        s.kind = JsonScalar::Kind::floating;
        s.floating = value;
        return reader().scalar(s);
    }
    bool string(Json::string_t& value) {
        JsonScalar s;
        s.kind = JsonScalar::Kind::text;
        s.text = &value;
        return reader().scalar(s);
    }
    bool binary(Json::binary_t&) { return false; }

  private:
    Reader& reader() { return static_cast<Reader&>(*this); }
};

}  // namespace hv::api
