#include "api/core/JsonReading.h"

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <limits>

#include <locale.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace hv::api {
namespace {

// Builds the same document as nlohmann's own parser, but lowercases every object key as it is read, so the
// answer is walked once.
class LowercasingDomParser : public nlohmann::detail::json_sax_dom_parser<Json> {
  public:
    using nlohmann::detail::json_sax_dom_parser<Json>::json_sax_dom_parser;
    bool key(Json::string_t& value) {
        lowercaseInPlace(value);
        return nlohmann::detail::json_sax_dom_parser<Json>::key(value);
    }

    static void lowercaseInPlace(std::string& text) {
        for (char& c : text) {
            const auto u = static_cast<unsigned char>(c);
            if (u >= 0x80) {
                text = lowercased(text);
                return;
            }
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
        }
    }
};

std::string keyPath(const char* key) {
    return key ? std::string(key) : std::string();
}

locale_t cLocale() {
    static const locale_t locale = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

}  // namespace

std::string lowercased(std::string_view text) {
    bool ascii = true;
    for (char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (ascii) {
        std::string out(text);
        for (char& c : out) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
        }
        return out;
    }
    std::string out;
    icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
        .toLower(icu::Locale::getRoot())
        .toUTF8String(out);
    return out;
}

Json parseJson(std::string_view bytes, KeyStrategy keys) {
    try {
        if (keys == KeyStrategy::exact) return Json::parse(bytes);
        Json result;
        LowercasingDomParser parser(result, true);
        Json::sax_parse(bytes, &parser);
        return result;
    } catch (const nlohmann::json::exception& error) {
        throw DecodingError{DecodingError::Kind::dataCorrupted, "",
                            std::string("The given data was not valid JSON: ") + error.what()};
    }
}

namespace json {

void throwTypeMismatch(const char* key, std::string_view expected) {
    throw DecodingError{DecodingError::Kind::typeMismatch, keyPath(key),
                        "Expected to decode " + std::string(expected) + " but found something else."};
}

const Json& object(const Json& value, std::string_view what) {
    if (!value.is_object()) {
        throw DecodingError{
            DecodingError::Kind::typeMismatch, "",
            "Expected to decode " + std::string(what) + " as an object but found something else."};
    }
    return value;
}

const Json* find(const Json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return nullptr;
    return &*it;
}

const Json& required(const Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end()) {
        throw DecodingError{DecodingError::Kind::keyNotFound, key,
                            std::string("No value associated with key ") + key + "."};
    }
    if (it->is_null()) {
        throw DecodingError{DecodingError::Kind::valueNotFound, key,
                            std::string("Expected a value for key ") + key + " but found null."};
    }
    return *it;
}

std::optional<std::int64_t> asInt(const Json& value) {
    if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return static_cast<std::int64_t>(u);
        }
    }
    return std::nullopt;
}

std::optional<double> asDouble(const Json& value) {
    if (value.is_number()) return value.get<double>();
    return std::nullopt;
}

std::string requiredString(const Json& object, const char* key) {
    const Json& value = required(object, key);
    if (!value.is_string()) throwTypeMismatch(key, "String");
    return value.get<std::string>();
}

std::int64_t requiredInt(const Json& object, const char* key) {
    const auto value = asInt(required(object, key));
    if (!value) throwTypeMismatch(key, "Int64");
    return *value;
}

double requiredDouble(const Json& object, const char* key) {
    const auto value = asDouble(required(object, key));
    if (!value) throwTypeMismatch(key, "Double");
    return *value;
}

std::optional<std::string> optionalString(const Json& object, const char* key) {
    const Json* value = find(object, key);
    if (!value) return std::nullopt;
    if (!value->is_string()) throwTypeMismatch(key, "String");
    return value->get<std::string>();
}

std::optional<std::int64_t> optionalInt(const Json& object, const char* key) {
    const Json* value = find(object, key);
    if (!value) return std::nullopt;
    const auto number = asInt(*value);
    if (!number) throwTypeMismatch(key, "Int64");
    return number;
}

std::optional<double> optionalDouble(const Json& object, const char* key) {
    const Json* value = find(object, key);
    if (!value) return std::nullopt;
    const auto number = asDouble(*value);
    if (!number) throwTypeMismatch(key, "Double");
    return number;
}

std::optional<std::string> stringOrNone(const Json& object, const char* key) {
    const Json* value = find(object, key);
    if (!value || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

}  // namespace json

std::optional<std::int64_t> parseDecimalInt(std::string_view text) {
    std::size_t i = 0;
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        i = 1;
    }
    if (i == text.size()) return std::nullopt;
    // Accumulate as a negative number so that the minimum value fits.
    std::int64_t value = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') return std::nullopt;
        if (__builtin_mul_overflow(value, 10, &value) || __builtin_sub_overflow(value, c - '0', &value)) {
            return std::nullopt;
        }
    }
    if (negative) return value;
    if (value == std::numeric_limits<std::int64_t>::min()) return std::nullopt;
    return -value;
}

std::optional<double> parseCDouble(std::string_view text) {
    if (text.empty()) return std::nullopt;
    switch (text[0]) {
        case ' ':
        case '\t':
        case '\n':
        case '\v':
        case '\f':
        case '\r':
        case '\0':
            return std::nullopt;
        default:
            break;
    }
    const std::string copy(
        text);  // strtod needs a terminator; an embedded NUL stops it early and fails below
    char* end = nullptr;
    const double value = ::strtod_l(copy.c_str(), &end, cLocale());
    if (end != copy.c_str() + copy.size()) return std::nullopt;
    return value;
}

std::optional<bool> decodeLenientBool(const Json& object, const char* key) {
    const Json* value = json::find(object, key);
    if (!value) return std::nullopt;
    if (value->is_boolean()) return value->get<bool>();
    if (value->is_number_integer()) {
        const auto number = json::asInt(*value);
        return number && *number == 1;
    }
    if (value->is_string()) {
        const auto& text = value->get_ref<const std::string&>();
        return text == "true" || text == "1";
    }
    return std::nullopt;
}

std::optional<std::int64_t> decodeLenientInt(const Json& object, const char* key) {
    const Json* value = json::find(object, key);
    if (!value) return std::nullopt;
    if (auto number = json::asInt(*value)) return number;
    if (value->is_string()) return parseDecimalInt(value->get_ref<const std::string&>());
    return std::nullopt;
}

std::optional<double> decodeLenientDouble(const Json& object, const char* key) {
    const Json* value = json::find(object, key);
    if (!value) return std::nullopt;
    if (auto number = json::asDouble(*value)) return number;
    if (value->is_string()) return parseCDouble(value->get_ref<const std::string&>());
    return std::nullopt;
}

std::optional<double> decodeLenientNumber(const Json& object, const char* key) {
    return decodeLenientDouble(object, key);
}

std::optional<Date> decodeLenientDate(const Json& object, const char* key) {
    const Json* value = json::find(object, key);
    if (!value || !value->is_string()) return std::nullopt;
    return parseUtcDateTime(value->get_ref<const std::string&>());
}

std::optional<std::string> decodeLenientString(const Json& object, const char* key) {
    return json::stringOrNone(object, key);
}

}  // namespace hv::api
