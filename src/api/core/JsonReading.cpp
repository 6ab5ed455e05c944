/*
 * Parses JSON text and reads typed values out of it. Text becomes either one whole document
 * (parseJson) or a stream of array elements decoded one by one (forEachArrayElement), with keys
 * lowercased on request while reading. The readers in the json namespace are strict and throw a
 * DecodingError on a wrong type, except stringOrNone; the decodeLenient functions accept several
 * representations and give nothing when none fits. Both kinds build on json::find, which treats an
 * absent key and a null alike.
 */
#include "api/core/JsonReading.h"

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <exception>
#include <functional>
#include <limits>

#include <locale.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace hv::api {
namespace {

// Builds the same document as nlohmann's own parser; with `lowercaseKeys` every object key is lowercased as
// it is read, so the answer is walked once.
class DomBuilder : public nlohmann::detail::json_sax_dom_parser<Json> {
  public:
    DomBuilder(Json& root, bool lowercaseKeys)
        : nlohmann::detail::json_sax_dom_parser<Json>(root, true), lowercaseKeys_(lowercaseKeys) {}
    bool key(Json::string_t& value) {
        // Keys that differ only in case become the same member, and the later value replaces the
        // earlier.
        if (lowercaseKeys_) lowercaseInPlace(value);
        return nlohmann::detail::json_sax_dom_parser<Json>::key(value);
    }

  private:
    static void lowercaseInPlace(std::string& text) {
        for (char& c : text) {
            const auto u = static_cast<unsigned char>(c);
            if (u >= 0x80) {
                // Case mapping beyond ASCII needs the whole text, not single bytes. The assignment
                // invalidates the loop's iterators, hence the immediate return.
                text = lowercased(text);
                return;
            }
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
        }
    }
    bool lowercaseKeys_;
};

// Reads a JSON array and builds the document of one element at a time, handing each to `decode` as soon as it
// is complete and dropping it after: a list of megabytes is never held as a whole document, and each element
// is decoded while its nodes are still in the cache. The rest of the text is still read after `decode`
// failed, so malformed JSON is reported as such wherever it stands.
class ElementStream {
  public:
    // Only a reference to decode is kept, so the function must outlive the stream.
    ElementStream(KeyStrategy keys, const std::function<void(const Json&)>& decode)
        : lowercaseKeys_(keys == KeyStrategy::lowercased), decode_(decode) {}

    bool null() {
        return scalar([](DomBuilder& b) { return b.null(); });
    }
    bool boolean(bool value) {
        return scalar([&](DomBuilder& b) { return b.boolean(value); });
    }
    bool number_integer(Json::number_integer_t value) {
        return scalar([&](DomBuilder& b) { return b.number_integer(value); });
    }
    bool number_unsigned(Json::number_unsigned_t value) {
        return scalar([&](DomBuilder& b) { return b.number_unsigned(value); });
    }
    bool number_float(Json::number_float_t value, const Json::string_t& text) {
        return scalar([&](DomBuilder& b) { return b.number_float(value, text); });
    }
    bool string(Json::string_t& value) {
        return scalar([&](DomBuilder& b) { return b.string(value); });
    }
    bool binary(Json::binary_t& value) {
        return scalar([&](DomBuilder& b) { return b.binary(value); });
    }
    bool key(Json::string_t& value) {
        // Without a builder the key belongs to a skipped element or to a top-level object, and it
        // is dropped.
        if (builder_) builder_->key(value);
        return true;
    }
    bool start_object(std::size_t length) {
        return open([&](DomBuilder& b) { return b.start_object(length); });
    }
    bool start_array(std::size_t length) {
        // The outermost array opens no builder; it only raises the depth to 1. For [[1],2] the
        // inner bracket starts an element and raises the depth to 2, the 1 goes into it, the
        // closing bracket returns to 1 and decodes [1], and then 2 is decoded as an element of its
        // own.
        if (depth_ == 0) {
            isArray_ = true;
            ++depth_;
            return true;
        }
        return open([&](DomBuilder& b) { return b.start_array(length); });
    }
    bool end_object() {
        return close([](DomBuilder& b) { return b.end_object(); });
    }
    bool end_array() {
        // At depth 1 this can only be the outer array's end: in a top-level object, arrays start
        // at depth 2.
        if (depth_ == 1) {
            --depth_;
            return true;
        }
        return close([](DomBuilder& b) { return b.end_array(); });
    }
    template <class Exception>
    bool parse_error(std::size_t, const std::string&, const Exception& error) {
        // Throwing ends the parse at once; rethrowingSyntaxErrors turns the exception into a
        // DecodingError.
        throw error;
    }

    // What the text was, once it has been read whole without a syntax error.
    void finish() const {
        // An object or a single value at the top level was read to its end without any call of
        // decode.
        if (!isArray_) json::throwTypeMismatch("", "array");
        if (failure_) std::rethrow_exception(failure_);
    }

  private:
    // At depth 1 a scalar is a whole element, so it is begun, stored and decoded in one go; deeper
    // down it is just passed on.
    template <class Event>
    bool scalar(Event&& event) {
        if (depth_ == 1) begin();
        if (builder_) event(*builder_);
        if (depth_ == 1) end();
        return true;
    }
    template <class Event>
    bool open(Event&& event) {
        // The depth is tested before it is raised: only a bracket directly inside the outer array
        // starts an element.
        if (depth_ == 1) begin();
        ++depth_;
        if (builder_) event(*builder_);
        return true;
    }
    template <class Event>
    bool close(Event&& event) {
        // Lowered first, so that the bracket matching the element's opening one brings the depth
        // back to 1 and triggers the decode below.
        --depth_;
        if (builder_) event(*builder_);
        if (depth_ == 1) end();
        return true;
    }
    // A new element of the array starts; after a failed decode the others are only read.
    void begin() {
        // The builder writes straight into element_, which end() has left null for it.
        if (!failure_ && isArray_) builder_.emplace(element_, lowercaseKeys_);
    }
    void end() {
        if (!builder_) return;
        // The builder points into element_ and is dropped before the element is handed out. This
        // also leaves it empty when decode throws.
        builder_.reset();
        try {
            decode_(element_);
        } catch (...) {
            // Kept for finish() instead of leaving through the parser, where a JSON library
            // exception thrown by decode would be reported as a syntax error. Since begin() starts
            // nothing after a failure, this is the first one.
            failure_ = std::current_exception();
        }
        element_ = nullptr;
    }

    const bool lowercaseKeys_;
    const std::function<void(const Json&)>& decode_;
    int depth_ = 0;  // 1 inside the array itself
    bool isArray_ = false;
    Json element_;
    std::optional<DomBuilder> builder_;
    std::exception_ptr failure_;
};

// Converts the JSON library's exceptions only; a DecodingError or anything else passes through
// unchanged.
template <class Parse>
auto rethrowingSyntaxErrors(Parse&& parse) {
    try {
        return parse();
    } catch (const nlohmann::json::exception& error) {
        throw DecodingError{DecodingError::Kind::dataCorrupted, "",
                            std::string("The given data was not valid JSON: ") + error.what()};
    }
}

std::string keyPath(const char* key) {
    return key ? std::string(key) : std::string();
}

locale_t cLocale() {
    // Created once, on first use, and kept for the life of the process.
    static const locale_t locale = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

}  // namespace

std::string lowercased(std::string_view text) {
    // Pure ASCII text, the common case for keys, is handled without ICU.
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
    return rethrowingSyntaxErrors([&] {
        if (keys == KeyStrategy::exact) return Json::parse(bytes);
        Json result;
        DomBuilder builder(result, true);
        // The result needs no check, because the builder was created with exceptions on and throws
        // on a syntax error.
        Json::sax_parse(bytes, &builder);
        return result;
    });
}

void forEachArrayElement(std::string_view bytes, KeyStrategy keys,
                         const std::function<void(const Json&)>& decode) {
    ElementStream stream(keys, decode);
    // A syntax error thrown here takes precedence over a failed decode, which surfaces only in
    // finish(). Elements before the error have already been handed to decode by then, so what it
    // collected is not a complete list.
    rethrowingSyntaxErrors([&] { Json::sax_parse(bytes, &stream); });
    stream.finish();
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
    // A value that is not an object is treated like one without the key. The returned pointer
    // refers into the object and lives no longer than it.
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return nullptr;
    return &*it;
}

const Json& required(const Json& object, const char* key) {
    // On a value that is not an object the library's find gives end(), so that case is reported as
    // a missing key.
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
    // The library also counts unsigned numbers as integers, and its parser stores non-negative
    // ones that way, so the two are separated here. A number written as 1.0 is a float and gives
    // nothing.
    if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        // Values above 9223372036854775807 would turn negative in the cast; they give nothing.
        if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return static_cast<std::int64_t>(u);
        }
    }
    return std::nullopt;
}

std::optional<double> asDouble(const Json& value) {
    // Integers are accepted too; beyond 2^53 they may be rounded.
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
    // throwTypeMismatch does not return, so the value is present below.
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
    // Absent and null mean no value, but a present value of another type is an error; stringOrNone
    // gives nothing there instead.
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
    // An empty text or a lone sign has no digits.
    if (i == text.size()) return std::nullopt;
    // Accumulate as a negative number so that the minimum value fits.
    std::int64_t value = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') return std::nullopt;
        // "12" runs 0, -1, -12 and is negated at the end. Either step can overflow on long input,
        // and both are checked.
        if (__builtin_mul_overflow(value, 10, &value) || __builtin_sub_overflow(value, c - '0', &value)) {
            return std::nullopt;
        }
    }
    if (negative) return value;
    // Only "9223372036854775808" and its variants with a plus or leading zeros get here: the
    // negative fits, the positive does not.
    if (value == std::numeric_limits<std::int64_t>::min()) return std::nullopt;
    return -value;
}

std::optional<double> parseCDouble(std::string_view text) {
    if (text.empty()) return std::nullopt;
    // strtod would skip leading white space by itself, so it is refused beforehand.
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
    // The fixed C locale makes the decimal separator a dot whatever the process locale is.
    const double value = ::strtod_l(copy.c_str(), &end, cLocale());
    // The number must use up the whole text: "1.5x" stops at the x and gives nothing.
    if (end != copy.c_str() + copy.size()) return std::nullopt;
    return value;
}

std::optional<bool> decodeLenientBool(const Json& object, const char* key) {
    const Json* value = json::find(object, key);
    if (!value) return std::nullopt;
    if (value->is_boolean()) return value->get<bool>();
    if (value->is_number_integer()) {
        const auto number = json::asInt(*value);
        // Any integer other than 1 is false, including one too large for asInt.
        return number && *number == 1;
    }
    if (value->is_string()) {
        const auto& text = value->get_ref<const std::string&>();
        // Exact match: "TRUE" and "yes" are false, not absent. A float, array or object gives
        // nothing.
        return text == "true" || text == "1";
    }
    return std::nullopt;
}

std::optional<std::int64_t> decodeLenientInt(const Json& object, const char* key) {
    const Json* value = json::find(object, key);
    if (!value) return std::nullopt;
    // Numbers come first, then text such as "42"; a float such as 1.5 gives nothing.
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
    // Takes only the layout without a fraction; a text with one gives nothing.
    return parseUtcDateTime(value->get_ref<const std::string&>());
}

std::optional<std::string> decodeLenientString(const Json& object, const char* key) {
    return json::stringOrNone(object, key);
}

}  // namespace hv::api
