#include "foundation/log/LogScrubber.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "foundation/log/MaskedSecrets.h"

namespace hv::log {
namespace {

// One masking step: every non-overlapping match of the pattern (case-insensitive) is replaced by the
// replacement, written as stored. A step that keeps its prefix leaves the text of capture group 1 (which
// starts the match) in place and replaces only the rest.
struct MaskStep {
    std::unique_ptr<icu::RegexPattern> pattern;  // null when it did not compile: the step is skipped
    icu::UnicodeString replacement;
    bool keepsPrefix = false;
    // Lower-case text every match contains. An ASCII text without it cannot match, so the step is skipped
    // without running the pattern (non-ASCII texts always run it: case folding maps some of their letters
    // onto ASCII ones).
    std::string trigger;
};

class MaskSteps {
  public:
    MaskSteps() {
        // Mask secrets that the rules below would miss or only partly cover. They run first: the field
        // rules rewrite members up to the next comma, which can cut a password in two.
        // A JSON member whose name contains "password", plain or escaped once inside another JSON string.
        add(R"(("[^"\\]*password"\s*:\s*)(?:"(?:[^"\\\n]|\\.)*(?:"|(?=[\r\n])|\z)|[^\s,}\]"]+))",
            R"("OBFUSCATED")", "password", true);
        add(R"((\\"[^"\\]*password\\"\s*:\s*))"
            R"((?:\\"(?:[^"\\]|\\\\\\"|\\\\\\\\|\\\\[^"\\])*(?:\\"|(?=[\r\n])|\z)|[^\s,}\]"\\]+))",
            R"(\"OBFUSCATED\")", "password", true);
        // Form-encoded credentials (the access-token request body, query strings).
        const std::string formKeys =
            "password|x_auth_username|x_auth_machineid|oauth_token|oauth_token_secret|oauth_consumer_key|"
            "oauth_signature";
        add("((?:" + formKeys + R"()=)[^&\s"]+)", "OBFUSCATED", "=", true);
        // Keys of the WireGuard configuration text.
        add(R"(((?:private|preshared)_key=)[^\s"\\&,]+)", "OBFUSCATED", "_key=", true);

        add(R"(password\\":\\"(.*)\\",\\")", "password:OBFUSCATED", "password");
        for (const char* key :
             {"x_auth_username", "x_auth_password", "x_auth_machineid", "Authorization", "key"}) {
            add(std::string(key) + ":.+(?=\n|$)", std::string(key) + ": OBFUSCATED\"", key);
        }
        for (const char* key :
             {"oauth_token", "oauth_token_secret", "oauth_consumer_key", "oauth_signature"}) {
            add(std::string(key) + R"(=.+?".+?")", std::string(key) + "=OBFUSCATED", key);
            addField(key);
        }
        addPath("users/me/access_tokens");
        addField("tokens");
        addField("token");
        addQueryParameter("filter_user_ip");
        for (const char* key : {"id", "token_secret", "key", "secret", "user_id", "user_name", "user_email",
                                "radiuspassword"}) {
            addField(key);
        }
    }

    const std::vector<MaskStep>& steps() const { return steps_; }

  private:
    void add(const std::string& pattern, const std::string& replacement, std::string trigger,
             bool keepsPrefix = false) {
        MaskStep step;
        UErrorCode status = U_ZERO_ERROR;
        UParseError parseError;
        step.pattern.reset(icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(pattern),
                                                      UREGEX_CASE_INSENSITIVE, parseError, status));
        if (U_FAILURE(status)) step.pattern.reset();
        step.replacement = icu::UnicodeString::fromUTF8(replacement);
        step.keepsPrefix = keepsPrefix;
        std::transform(trigger.begin(), trigger.end(), trigger.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        step.trigger = std::move(trigger);
        steps_.push_back(std::move(step));
    }

    // A member: the key up to the next colon and the value up to the next comma (then: closing brace).
    void addField(const std::string& key) {
        add(key + ".+?:.+?[,]", key + ": OBFUSCATED\",", key);
        add(key + ".+?:.+?[}]", key + ": OBFUSCATED\"}", key);
    }

    // A path on the last line of the text, up to the end of that line.
    void addPath(const std::string& key) {
        std::string escaped;
        for (char c : key) {
            if (c == '/') escaped += '\\';
            escaped += c;
        }
        add(escaped + ".+?$", key + "/OBFUSCATED\" \\", key);
    }

    void addQueryParameter(const std::string& key) {
        add(key + "=.+&", key + ": OBFUSCATED\"", key + "=");
        add(key + "=.+\"", key + ": OBFUSCATED\"", key + "=");
    }

    std::vector<MaskStep> steps_;
};

const MaskSteps& maskSteps() {
    static const MaskSteps steps;  // compiled once; RegexPattern is immutable and shared by all threads
    return steps;
}

// Matchers hold per-match state, so each thread keeps its own set.
icu::RegexMatcher* matcherFor(std::size_t index) {
    thread_local std::vector<std::unique_ptr<icu::RegexMatcher>> matchers;
    const auto& steps = maskSteps().steps();
    if (matchers.empty()) matchers.resize(steps.size());
    auto& matcher = matchers[index];
    if (!matcher && steps[index].pattern) {
        UErrorCode status = U_ZERO_ERROR;
        matcher.reset(steps[index].pattern->matcher(status));
        if (U_FAILURE(status)) matcher.reset();
    }
    return matcher.get();
}

bool isAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::string lowerAscii(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lower;
}

// Returns whether anything was replaced.
bool applyStep(const MaskStep& step, icu::RegexMatcher& matcher, icu::UnicodeString& text) {
    UErrorCode status = U_ZERO_ERROR;
    matcher.reset(text);
    icu::UnicodeString out;
    int32_t copied = 0;
    bool replaced = false;
    // Building the result front to back gives the same text as replacing the matches from the last one.
    while (matcher.find(status) && U_SUCCESS(status)) {
        const int32_t start = matcher.start(status);
        const int32_t end = matcher.end(status);
        const int32_t kept = step.keepsPrefix ? matcher.end(1, status) : start;
        if (U_FAILURE(status) || start < copied || kept < start) break;
        out.append(text, copied, kept - copied);
        out.append(step.replacement);
        copied = end;
        replaced = true;
    }
    if (!replaced) return false;
    out.append(text, copied, text.length() - copied);
    matcher.reset(icu::UnicodeString());
    text = std::move(out);
    return true;
}

}  // namespace

std::string obfuscateSensitiveData(std::string_view input) {
    std::string withoutSecrets;
    const std::string_view text =
        maskSecrets(input, withoutSecrets) ? std::string_view(withoutSecrets) : input;

    const auto& steps = maskSteps().steps();
    const bool ascii = isAscii(text);
    std::string lower = ascii ? lowerAscii(text) : std::string();
    icu::UnicodeString unicode;
    bool converted = false;
    bool changed = false;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const auto& step = steps[i];
        if (ascii && lower.find(step.trigger) == std::string::npos) continue;
        icu::RegexMatcher* matcher = matcherFor(i);
        if (!matcher) continue;
        if (!converted) {
            unicode = icu::UnicodeString::fromUTF8(
                icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
            converted = true;
        }
        if (!applyStep(step, *matcher, unicode)) continue;
        changed = true;
        // Replacements are ASCII, so the text stays ASCII; later steps must see what this one wrote.
        if (ascii) {
            lower.clear();
            unicode.toUTF8String(lower);
            lower = lowerAscii(lower);
        }
    }
    if (!changed) return std::string(text);
    std::string out;
    unicode.toUTF8String(out);
    return out;
}

}  // namespace hv::log
