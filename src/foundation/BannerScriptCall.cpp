/*
 * Turns JSON messages from a banner page into call objects and builds the script that answers a
 * page's question about a setting. The factory parses the text, finds the function name in a table
 * regardless of case, and lets decode check the parameters and create the matching object.
 * Executing that object makes one call on the delegate. Malformed input is reported by exceptions
 * that the factory catches and logs, so its caller sees a null pointer, as it does for an unknown
 * function.
 */
#include "foundation/BannerScriptCall.h"

#include <array>
#include <charconv>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "log/Log.h"
#include "log/LogScrubber.h"

namespace hv {

namespace {

using Json = nlohmann::json;

// Thrown by the decoding helpers below and caught in the factory, next to the JSON library's own
// exceptions.
struct DecodeError {
    std::string description;
};

// Changes ASCII letters only, whatever the locale, so the bytes of multi-byte UTF-8 characters
// stay intact.
std::string lowercased(std::string_view text) {
    std::string out(text);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// An optional sign and one or more digits, nothing else, within the signed 64-bit range.
std::optional<std::int64_t> decimalInteger(std::string_view text) {
    const std::size_t digits = !text.empty() && (text.front() == '+' || text.front() == '-') ? 1 : 0;
    // Refuses empty text and a lone sign.
    if (text.size() == digits) return std::nullopt;
    // Checking every character after the sign matters for "+-5": once the plus is removed below,
    // from_chars would accept the rest as -5.
    for (std::size_t i = digits; i < text.size(); ++i)
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
    // from_chars accepts a leading minus but not a leading plus.
    if (text.front() == '+') text.remove_prefix(1);
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // A value beyond 64 bits, such as "9223372036854775808", ends here with a range error.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// The reference points into the parent, so it is valid only while the parsed document lives and is
// unchanged.
const Json& requiredObject(const Json& parent, const char* key) {
    const auto it = parent.find(key);
    if (it == parent.end()) throw DecodeError{std::string("key \"") + key + "\" not found"};
    if (!it->is_object()) throw DecodeError{std::string("\"") + key + "\" is not an object"};
    return *it;
}

// Numbers and booleans are refused, not converted: a page has to send "640", not 640.
std::string requiredString(const Json& parent, const char* key) {
    const auto it = parent.find(key);
    if (it == parent.end()) throw DecodeError{std::string("key \"") + key + "\" not found"};
    if (!it->is_string()) throw DecodeError{std::string("\"") + key + "\" is not a string"};
    return it->get<std::string>();
}

// A value of the wrong type is treated like a missing one and gives the fallback without an error.
std::string optionalString(const Json& parent, const char* key, std::string fallback) {
    const auto it = parent.find(key);
    return it != parent.end() && it->is_string() ? it->get<std::string>() : fallback;
}

// This and the other call classes own copies of their parameters, so a call can be executed after
// the JSON it came from is gone.
class JSSetTitle final : public JavascriptCall {
  public:
    JSSetTitle(std::string name, std::string title)
        : JavascriptCall(std::move(name)), title(std::move(title)) {}
    void execute(JSCallDelegate& delegate) const override { delegate.setTitle(title); }
    const std::string title;
};

class JSCanClose final : public JavascriptCall {
  public:
    JSCanClose(std::string name, bool isCloseable)
        : JavascriptCall(std::move(name)), isCloseable(isCloseable) {}
    void execute(JSCallDelegate& delegate) const override { delegate.canClose(isCloseable); }
    const bool isCloseable;
};

class JSForcePopup final : public JavascriptCall {
  public:
    JSForcePopup(std::string name, bool force) : JavascriptCall(std::move(name)), force(force) {}
    void execute(JSCallDelegate& delegate) const override { delegate.forcePopup(force); }
    const bool force;
};

class JSSetSize final : public JavascriptCall {
  public:
    JSSetSize(std::string name, std::int64_t width, std::int64_t height)
        : JavascriptCall(std::move(name)), width(width), height(height) {}
    void execute(JSCallDelegate& delegate) const override { delegate.setSize(width, height); }
    const std::int64_t width, height;
};

class JSSetWindowPosition final : public JavascriptCall {
  public:
    JSSetWindowPosition(std::string name, BannerPosition position)
        : JavascriptCall(std::move(name)), position(position) {}
    void execute(JSCallDelegate& delegate) const override { delegate.setWindowPosition(position); }
    const BannerPosition position;
};

class JSGetSetting final : public JavascriptCall {
  public:
    JSGetSetting(std::string name, std::string setting, std::string callback)
        : JavascriptCall(std::move(name)), setting(std::move(setting)), callback(std::move(callback)) {}
    void execute(JSCallDelegate& delegate) const override { delegate.getSetting(setting, callback); }
    const std::string setting, callback;
};

class JSSetSetting final : public JavascriptCall {
  public:
    JSSetSetting(std::string name, std::string setting, std::string value)
        : JavascriptCall(std::move(name)), setting(std::move(setting)), value(std::move(value)) {}
    void execute(JSCallDelegate& delegate) const override { delegate.setSetting(setting, value); }
    const std::string setting, value;
};

class JSShowPopup final : public JavascriptCall {
  public:
    JSShowPopup(std::string name, std::string bannerName)
        : JavascriptCall(std::move(name)), bannerName(std::move(bannerName)) {}
    void execute(JSCallDelegate& delegate) const override { delegate.showPopup(bannerName); }
    const std::string bannerName;
};

class JSClosePopup final : public JavascriptCall {
  public:
    JSClosePopup(std::string name, std::string result)
        : JavascriptCall(std::move(name)), result(std::move(result)) {}
    // The reason is read from the text only now, so the record keeps what the page sent.
    void execute(JSCallDelegate& delegate) const override {
        // "Timeout" is lowercased and gives timeout, while an unrecognised text such as "later"
        // gives unkown; the delegate is told to close in both cases.
        delegate.closePopup(
            bannerCloseReasonFromText(lowercased(result)).value_or(BannerCloseReason::unkown));
    }
    const std::string result;
};

class JSOpenURL final : public JavascriptCall {
  public:
    JSOpenURL(std::string name, std::string url, bool auth)
        : JavascriptCall(std::move(name)), url(std::move(url)), auth(auth) {}
    void execute(JSCallDelegate& delegate) const override { delegate.openUrl(url, auth); }
    const std::string url;
    const bool auth;  // true for "openAuthURL"
};

// The calls without parameters: openMyAccount, goLoginScreen, disconnect.
class JSPlainCall final : public JavascriptCall {
  public:
    // The member pointer selects the delegate method, which lets one class serve three functions.
    // It is called unchecked, so it must not be null.
    JSPlainCall(std::string name, void (JSCallDelegate::*operation)())
        : JavascriptCall(std::move(name)), operation_(operation) {}
    void execute(JSCallDelegate& delegate) const override { (delegate.*operation_)(); }

  private:
    void (JSCallDelegate::*operation_)();
};

enum class Function {
    setTitle,
    canClose,
    forcePopup,
    setSize,
    setWindowPosition,
    getSetting,
    setSetting,
    showPopup,
    closePopup,
    openMyAccount,
    goLoginScreen,
    openURL,
    openAuthURL,
    disconnect
};

// Names must be in lower case here, because the factory lowercases the incoming name before
// comparing. A new function needs a row, an enumerator, a case in decode and a larger array size.
// A size larger than the number of rows would add entries with an empty name that map to setTitle.
constexpr std::array<std::pair<std::string_view, Function>, 14> kFunctions{{
    {"settitle", Function::setTitle},
    {"canclose", Function::canClose},
    {"forcepopup", Function::forcePopup},
    {"setsize", Function::setSize},
    {"setwindowposition", Function::setWindowPosition},
    {"getsetting", Function::getSetting},
    {"setsetting", Function::setSetting},
    {"showpopup", Function::showPopup},
    {"closepopup", Function::closePopup},
    {"openmyaccount", Function::openMyAccount},
    {"gologinscreen", Function::goLoginScreen},
    {"openurl", Function::openURL},
    {"openauthurl", Function::openAuthURL},
    {"disconnect", Function::disconnect},
}};

// Throws DecodeError when a required part is missing or has the wrong type, so no call object is
// made from an incomplete message. Parameters that were not asked for are ignored.
std::unique_ptr<JavascriptCall> decode(Function function, std::string name, const Json& root) {
    switch (function) {
        case Function::setTitle:
            return std::make_unique<JSSetTitle>(std::move(name),
                                                requiredString(requiredObject(root, "params"), "title"));
        case Function::canClose:
            // Only the exact text "true" allows closing: "True" and "1" count as false, and a JSON
            // boolean is an error because a string is required.
            return std::make_unique<JSCanClose>(
                std::move(name), requiredString(requiredObject(root, "params"), "closeable") == "true");
        case Function::forcePopup:
            return std::make_unique<JSForcePopup>(
                std::move(name), requiredString(requiredObject(root, "params"), "setForce") == "true");
        case Function::setSize: {
            const auto& params = requiredObject(root, "params");
            const auto width = requiredString(params, "width");
            const auto height = requiredString(params, "height");
            // Both sizes must be present as strings, but text that is not an integer falls back to
            // 500: "640" and "tall" give 640 by 500. Zero and negative numbers pass through
            // unchanged.
            return std::make_unique<JSSetSize>(std::move(name), decimalInteger(width).value_or(500),
                                               decimalInteger(height).value_or(500));
        }
        case Function::setWindowPosition:
            // Once the position is a string this cannot fail, since unrecognised text means the
            // centre.
            return std::make_unique<JSSetWindowPosition>(
                std::move(name),
                BannerPosition::fromText(requiredString(requiredObject(root, "params"), "position")));
        case Function::getSetting: {
            // The setting name sits inside "params", but the callback name is read from the top
            // level of the message. The setting is read first, so it is the one reported when both
            // are missing.
            auto setting = requiredString(requiredObject(root, "params"), "settingname");
            return std::make_unique<JSGetSetting>(std::move(name), std::move(setting),
                                                  requiredString(root, "callback"));
        }
        case Function::setSetting: {
            const auto& params = requiredObject(root, "params");
            auto setting = requiredString(params, "settingname");
            return std::make_unique<JSSetSetting>(std::move(name), std::move(setting),
                                                  requiredString(params, "settingvalue"));
        }
        case Function::showPopup:
            return std::make_unique<JSShowPopup>(
                std::move(name), requiredString(requiredObject(root, "params"), "bannerName"));
        case Function::closePopup:
            // Only "popupResult" is optional; a message without a "params" object is still an
            // error.
            return std::make_unique<JSClosePopup>(
                std::move(name), optionalString(requiredObject(root, "params"), "popupResult", "ok"));
        case Function::openURL:
        case Function::openAuthURL:
            // A missing address becomes an empty string and the call is still made. Both functions
            // share one class and differ only in the flag.
            return std::make_unique<JSOpenURL>(std::move(name),
                                               optionalString(requiredObject(root, "params"), "url", ""),
                                               function == Function::openAuthURL);
        case Function::openMyAccount:
            return std::make_unique<JSPlainCall>(std::move(name), &JSCallDelegate::openMyAccount);
        case Function::goLoginScreen:
            return std::make_unique<JSPlainCall>(std::move(name), &JSCallDelegate::goLoginScreen);
        case Function::disconnect:
            return std::make_unique<JSPlainCall>(std::move(name), &JSCallDelegate::disconnect);
    }
    return nullptr;
}

void logDecodingError(const std::string& description) {
    // The JSON library's parse errors can quote part of the input, so the description is scrubbed
    // before it reaches the log.
    HV_LOG_ERROR("Could not decode a banner function call with error: " +
                 obfuscateSensitiveData(description));
}

bool isIdentifierStart(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '$';
}

}  // namespace

std::string_view bannerCloseReasonText(BannerCloseReason reason) {
    switch (reason) {
        case BannerCloseReason::unkown:
            // The text is spelled differently from the enumerator; matching in both directions
            // relies on this text.
            return "unknown";
        case BannerCloseReason::ok:
            return "ok";
        case BannerCloseReason::cancel:
            return "cancel";
        case BannerCloseReason::timeout:
            return "timeout";
        case BannerCloseReason::convert:
            return "convert";
    }
    return "unknown";
}

std::optional<BannerCloseReason> bannerCloseReasonFromText(std::string_view text) {
    // Searches through bannerCloseReasonText, so the two directions cannot disagree. A new reason
    // must be added to this list to be recognised. The match is case-sensitive, which is why
    // closePopup lowercases first.
    for (auto reason : {BannerCloseReason::unkown, BannerCloseReason::ok, BannerCloseReason::cancel,
                        BannerCloseReason::timeout, BannerCloseReason::convert})
        if (bannerCloseReasonText(reason) == text) return reason;
    return std::nullopt;
}

BannerPosition BannerPosition::fromText(std::string_view text) {
    // A comma suggests coordinates. If they turn out unusable, the text goes on to the name
    // comparison, where it matches nothing and ends as the centre.
    if (text.find(',') != std::string_view::npos) {
        std::vector<std::string_view> pieces;
        // Splits at commas and drops empty pieces, so "10,,20" gives "10" and "20". At the last
        // piece the comma position is the text's length, and the step past it ends the loop.
        for (std::size_t start = 0; start <= text.size();) {
            const auto comma = std::min(text.find(',', start), text.size());
            if (comma > start) pieces.push_back(text.substr(start, comma - start));
            start = comma + 1;
        }
        // Pieces after the second are ignored, so "10,20,30" means 10,20. Spaces are not trimmed:
        // "10, 20" fails as an integer and gives the centre.
        if (pieces.size() >= 2) {
            const auto x = decimalInteger(pieces[0]);
            const auto y = decimalInteger(pieces[1]);
            if (x && y) return BannerPosition{Kind::custom, *x, *y};
        }
    }
    const auto name = lowercased(text);
    if (name == "leftbottom") return BannerPosition{Kind::leftBottom};
    if (name == "lefttop") return BannerPosition{Kind::leftTop};
    if (name == "rightbottom") return BannerPosition{Kind::rightBottom};
    if (name == "righttop") return BannerPosition{Kind::rightTop};
    return BannerPosition{Kind::center};
}

std::unique_ptr<JavascriptCall> JavascriptCallFactory::factory(std::string_view json) {
    try {
        const Json root = Json::parse(json);
        if (!root.is_object()) throw DecodeError{"the message is not an object"};
        std::string name = requiredString(root, "func");
        // Only the lookup key is lowercased; the call object receives the name as the page spelled
        // it.
        const auto key = lowercased(name);
        for (const auto& [functionName, function] : kFunctions)
            if (functionName == key) return decode(function, std::move(name), root);
        // An unknown function gives null without a log entry, unlike a message that fails to
        // decode.
        return nullptr;
    } catch (const Json::exception& error) {
        logDecodingError(error.what());
    } catch (const DecodeError& error) {
        logDecodingError(error.description);
    }
    return nullptr;
}

// Accepts names such as "app.onValue", tracking whether the next character must begin a part.
// Digits are allowed only after a part's first character, and brackets, spaces and non-ASCII
// letters are refused.
bool isDottedScriptIdentifier(std::string_view name) {
    bool atStart = true;
    for (char c : name) {
        if (atStart) {
            if (!isIdentifierStart(c)) return false;
            atStart = false;
        } else if (c == '.') {
            atStart = true;
        } else if (!isIdentifierStart(c) && !(c >= '0' && c <= '9')) {
            return false;
        }
    }
    // Still at a start means the name was empty or ended in a dot; "a..b" is refused earlier, at
    // its second dot.
    return !atStart;
}

// Wraps the value in single quotes and escapes what would end the literal or break its line: it's
// becomes 'it\'s'. Other bytes are copied unchanged.
std::string singleQuotedScriptLiteral(std::string_view value) {
    std::string out = "'";
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        // U+2028 and U+2029 end a line in script source: a backslash before them would drop them.
        if (c == '\xE2' && i + 2 < value.size() && value[i + 1] == '\x80' &&
            (value[i + 2] == '\xA8' || value[i + 2] == '\xA9')) {
            // Both separators are three bytes in UTF-8 and differ only in the last one. A sequence
            // cut off at the end of the value does not match and is copied as it is.
            out += value[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
            // Skips two of the three bytes; the loop's own increment skips the third.
            i += 2;
        } else if (c == '\\' || c == '\'') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else {
            out += c;
        }
    }
    return out + "'";
}

std::optional<std::string> settingAnswerScript(std::string_view callbackName, std::string_view value) {
    // The callback name enters the script unquoted, so anything but a dotted identifier gives no
    // script at all. The value needs no such check because it is quoted: "cb" and "a'b" give
    // cb('a\'b').
    if (!isDottedScriptIdentifier(callbackName)) return std::nullopt;
    return std::string(callbackName) + "(" + singleQuotedScriptLiteral(value) + ")";
}

}  // namespace hv
