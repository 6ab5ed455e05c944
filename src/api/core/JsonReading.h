#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/core/Date.h"
#include "api/core/DecodingError.h"

namespace hv::api {

using Json = nlohmann::json;
// Encoders write with this type so that keys come out in the order each record names them.
using OrderedJson = nlohmann::ordered_json;

// How the keys of an answer are matched: exactly, or after lowercasing every key of every nested object
// (the list answers, whose keys come in any capitalisation).
enum class KeyStrategy : int { exact = 0, lowercased = 1 };

// Parses JSON bytes; malformed JSON throws DecodingError (dataCorrupted). With KeyStrategy::lowercased the
// keys are lowercased (full Unicode mapping) while parsing; of two keys equal after lowercasing, the last
// wins.
Json parseJson(std::string_view bytes, KeyStrategy keys = KeyStrategy::exact);
// Reads a JSON array and calls `decode` with each element in turn, keys as parseJson() gives them. Throws
// DecodingError (dataCorrupted) for malformed JSON, also when `decode` threw before the fault was reached;
// then typeMismatch when the text is not an array; then the first exception `decode` threw (no element after
// it is decoded).
void forEachArrayElement(std::string_view bytes, KeyStrategy keys,
                         const std::function<void(const Json&)>& decode);
// Full Unicode lowercase mapping, ASCII fast path.
std::string lowercased(std::string_view text);

// Strict readers: they throw DecodingError the way a keyed decoding container does.
namespace json {
// The value itself must be an object.
const Json& object(const Json& value, std::string_view what);
// Missing key: keyNotFound; null: valueNotFound.
const Json& required(const Json& object, const char* key);
std::string requiredString(const Json& object, const char* key);
std::int64_t requiredInt(const Json& object, const char* key);
double requiredDouble(const Json& object, const char* key);
// Absent or null: none; another type: typeMismatch.
std::optional<std::string> optionalString(const Json& object, const char* key);
std::optional<std::int64_t> optionalInt(const Json& object, const char* key);
std::optional<double> optionalDouble(const Json& object, const char* key);
// Absent, null or not a string: none (decodeLenientString).
std::optional<std::string> stringOrNone(const Json& object, const char* key);
// The key when present and not null, else nullptr.
const Json* find(const Json& object, const char* key);

// A JSON integer (not a float, not a Boolean) within the signed 64-bit range.
std::optional<std::int64_t> asInt(const Json& value);
// Any JSON number (not a Boolean).
std::optional<double> asDouble(const Json& value);

[[noreturn]] void throwTypeMismatch(const char* key, std::string_view expected);
}  // namespace json

// Lenient readers: they never fail; every unreadable value is no value.
// A JSON Boolean; a JSON integer (true exactly when 1); a string (true exactly for "true" or "1").
std::optional<bool> decodeLenientBool(const Json& object, const char* key);
// A JSON integer; or a string holding a whole base-10 integer with optional sign, within 64 bits.
std::optional<std::int64_t> decodeLenientInt(const Json& object, const char* key);
// A JSON number; or a string that C's strtod reads completely in the C locale (no leading white space).
std::optional<double> decodeLenientDouble(const Json& object, const char* key);
// Same rule as decodeLenientDouble (floating point, then integer, then numeric text).
std::optional<double> decodeLenientNumber(const Json& object, const char* key);
// A string in the layout "yyyy-MM-dd HH:mm:ss", read as UTC.
std::optional<Date> decodeLenientDate(const Json& object, const char* key);
std::optional<std::string> decodeLenientString(const Json& object, const char* key);

// Whole-text conversions shared by the readers.
std::optional<std::int64_t> parseDecimalInt(std::string_view text);
std::optional<double> parseCDouble(std::string_view text);

// Runs a decoder over already parsed JSON and turns a thrown DecodingError into a value.
template <class F>
auto decodeCatching(F&& decode) -> DecodeResult<decltype(decode())> {
    try {
        return decode();
    } catch (const DecodingError& error) {
        return error;
    } catch (const nlohmann::json::exception& error) {
        return DecodingError{DecodingError::Kind::dataCorrupted, "", error.what()};
    }
}

// Decodes a whole answer as one record: T::fromJson(const Json&). A record type with its own reader (T::read,
// for answers read on every status call) is read that way when the reader takes the text.
template <class T>
auto decodeAnswer(std::string_view bytes, KeyStrategy keys = KeyStrategy::exact) {
    if constexpr (requires { T::read(bytes, keys); }) {
        if (auto read = T::read(bytes, keys)) return DecodeResult<T>(std::move(*read));
    }
    return decodeCatching([&] { return T::fromJson(parseJson(bytes, keys)); });
}

// Decodes a JSON array answer; one failing element fails the whole list. A record type with its own list
// reader (T::readList, for lists of megabytes) is read that way when the reader takes the text.
template <class T>
auto decodeListAnswer(std::string_view bytes, KeyStrategy keys = KeyStrategy::exact) {
    using Element = decltype(T::fromJson(std::declval<const Json&>()));
    if constexpr (requires { T::readList(bytes, keys); }) {
        if (auto read = T::readList(bytes, keys)) return DecodeResult<std::vector<Element>>(std::move(*read));
    }
    return decodeCatching([&] {
        std::vector<Element> out;
        forEachArrayElement(bytes, keys, [&](const Json& element) { out.push_back(T::fromJson(element)); });
        return out;
    });
}

}  // namespace hv::api
