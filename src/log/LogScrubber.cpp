#include "log/LogScrubber.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <bitset>
#include <cctype>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "log/MaskedSecrets.h"

namespace hv::log {
namespace {

// One masking step: every non-overlapping match of the pattern (case-insensitive) is replaced by the
// replacement, written as stored. A step that keeps its prefix leaves the text of capture group 1 (which
// starts the match) in place and replaces only the rest.
struct MaskStep {
    std::unique_ptr<icu::RegexPattern> pattern;  // null when it did not compile: the step is skipped
    // For the rules below: the fixed text every match begins with, on its own. When the pattern fails where
    // this key stands, it fails at every later key of the same line as well (what follows the key must lie
    // further on in that line), so the search goes on at the next line. This keeps the search linear on
    // long one-line replies, where trying each key anew would take quadratic time or worse.
    std::unique_ptr<icu::RegexPattern> key;
    icu::UnicodeString replacement;
    bool keepsPrefix = false;
    // Lower-case text every match contains. An ASCII text without it cannot match, so the step is skipped
    // without running the pattern (non-ASCII texts always run it: case folding maps some of their letters
    // onto ASCII ones).
    std::string trigger;
};

std::unique_ptr<icu::RegexPattern> compile(const std::string& pattern) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError;
    std::unique_ptr<icu::RegexPattern> compiled(icu::RegexPattern::compile(
        icu::UnicodeString::fromUTF8(pattern), UREGEX_CASE_INSENSITIVE, parseError, status));
    if (U_FAILURE(status)) compiled.reset();
    return compiled;
}

// The pattern that matches `text` literally.
std::string literal(std::string_view text) {
    std::string escaped;
    for (char c : text) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') escaped += '\\';
        escaped += c;
    }
    return escaped;
}

std::string toLower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// After the key, "one or more characters of the line up to the first X" written so that, once the first X
// is found, the engine does not go on to try every later X of the line. The result is the same as with the
// lazy ".+?X" wherever what follows can only need more of the line, which is so in every rule below.
std::string upToFirst(char x) {
    const std::string quoted = literal(std::string(1, x));
    return ".(?:(?!" + quoted + ").)*+" + quoted;
}

class MaskSteps {
  public:
    MaskSteps() {
        // Mask secrets that the rules below would miss or only partly cover. They run first: the field
        // rules rewrite members up to the next comma, which can cut a password in two.
        // A JSON member whose name contains "password", plain or escaped once inside another JSON string.
        addPattern(R"(("[^"\\]*password"\s*:\s*)(?:"(?:[^"\\\n]|\\.)*(?:"|(?=[\r\n])|\z)|[^\s,}\]"]+))",
                   R"("OBFUSCATED")", "password");
        addPattern(R"((\\"[^"\\]*password\\"\s*:\s*))"
                   R"((?:\\"(?:[^"\\]|\\\\\\"|\\\\\\\\|\\\\[^"\\])*(?:\\"|(?=[\r\n])|\z)|[^\s,}\]"\\]+))",
                   R"(\"OBFUSCATED\")", "password");
        // Form-encoded credentials (the access-token request body, query strings).
        const std::string formKeys =
            "password|x_auth_username|x_auth_machineid|oauth_token|oauth_token_secret|oauth_consumer_key|"
            "oauth_signature";
        addPattern("((?:" + formKeys + R"()=)[^&\s"]+)", "OBFUSCATED", "=");
        // The temporary web sign-in token as a query item ("auth=", not the end of "oauth=" or "x_auth=").
        addPattern(R"(((?<![A-Za-z0-9_])auth=)[^&\s"#]+)", "OBFUSCATED", "auth=");
        // Keys of the WireGuard configuration text.
        addPattern(R"(((?:private|preshared)_key=)[^\s"\\&,]+)", "OBFUSCATED", "_key=");

        // The rules proper, each a key and what must follow it. A password field inside a quoted body,
        // greedy up to the last backslash-quote-comma-backslash-quote of its line:
        addRule(R"(password\":\")", R"((.*)\\",\\")", "password:OBFUSCATED");
        // Line rules: from the keyword to the end of its line.
        for (const char* key :
             {"x_auth_username", "x_auth_password", "x_auth_machineid", "Authorization", "key"}) {
            addRule(std::string(key) + ":", ".++(?=\n|$)", std::string(key) + ": OBFUSCATED\"");
        }
        for (const char* key :
             {"oauth_token", "oauth_token_secret", "oauth_consumer_key", "oauth_signature"}) {
            addRule(std::string(key) + "=", upToFirst('"') + upToFirst('"'),
                    std::string(key) + "=OBFUSCATED");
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
    // A step searched as one pattern; its capture group 1 stays in the text.
    void addPattern(const std::string& pattern, const std::string& replacement, const std::string& trigger) {
        MaskStep step;
        step.pattern = compile(pattern);
        step.replacement = icu::UnicodeString::fromUTF8(replacement);
        step.keepsPrefix = true;
        step.trigger = toLower(trigger);
        steps_.push_back(std::move(step));
    }

    // A step whose matches begin with the fixed text `key`, followed by `rest`.
    void addRule(const std::string& key, const std::string& rest, const std::string& replacement) {
        MaskStep step;
        step.pattern = compile(literal(key) + rest);
        step.key = compile(literal(key));
        step.replacement = icu::UnicodeString::fromUTF8(replacement);
        step.trigger = toLower(key);
        steps_.push_back(std::move(step));
    }

    // A member: the key up to the next colon and the value up to the next comma (then: closing brace).
    void addField(const std::string& key) {
        addRule(key, upToFirst(':') + upToFirst(','), key + ": OBFUSCATED\",");
        addRule(key, upToFirst(':') + upToFirst('}'), key + ": OBFUSCATED\"}");
    }

    // A path on the last line of the text, up to the end of that line.
    void addPath(const std::string& key) { addRule(key, ".++$", key + "/OBFUSCATED\" \\"); }

    // A parameter up to the last ampersand of its line (then: the last double quote).
    void addQueryParameter(const std::string& key) {
        addRule(key + "=", ".+&", key + ": OBFUSCATED\"");
        addRule(key + "=", ".+\"", key + ": OBFUSCATED\"");
    }

    std::vector<MaskStep> steps_;
};

const MaskSteps& maskSteps() {
    static const MaskSteps steps;  // compiled once; RegexPattern is immutable and shared by all threads
    return steps;
}

struct StepMatchers {
    std::unique_ptr<icu::RegexMatcher> pattern;
    std::unique_ptr<icu::RegexMatcher> key;
};

std::unique_ptr<icu::RegexMatcher> matcherOf(const icu::RegexPattern* pattern) {
    if (!pattern) return nullptr;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(status));
    if (U_FAILURE(status)) matcher.reset();
    return matcher;
}

// Matchers hold per-match state, so each thread keeps its own set.
StepMatchers& matchersFor(std::size_t index) {
    thread_local std::vector<StepMatchers> matchers;
    const auto& steps = maskSteps().steps();
    if (matchers.empty()) {
        matchers.resize(steps.size());
        for (std::size_t i = 0; i < steps.size(); ++i) {
            matchers[i].pattern = matcherOf(steps[i].pattern.get());
            matchers[i].key = matcherOf(steps[i].key.get());
        }
    }
    return matchers[index];
}

bool isLineTerminator(char16_t c) {
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

struct Match {
    int32_t start;
    int32_t kept;  // end of the text that stays
    int32_t end;
};

// Every non-overlapping match, first to last.
std::vector<Match> findMatches(const MaskStep& step, StepMatchers& matchers, const icu::UnicodeString& text) {
    std::vector<Match> matches;
    UErrorCode status = U_ZERO_ERROR;
    icu::RegexMatcher& matcher = *matchers.pattern;
    matcher.reset(text);
    if (!matchers.key) {
        while (matcher.find(status) && U_SUCCESS(status)) {
            const int32_t start = matcher.start(status);
            const int32_t kept = step.keepsPrefix ? matcher.end(1, status) : start;
            if (U_FAILURE(status)) break;
            matches.push_back({start, kept, matcher.end(status)});
        }
        return matches;
    }
    icu::RegexMatcher& key = *matchers.key;
    key.reset(text);
    int32_t from = 0;
    while (from < text.length() && key.find(from, status) && U_SUCCESS(status)) {
        const int32_t start = key.start(status);
        if (matcher.lookingAt(start, status) && U_SUCCESS(status)) {
            const int32_t end = matcher.end(status);
            matches.push_back({start, start, end});
            from = end > start ? end : start + 1;
            continue;
        }
        if (U_FAILURE(status)) break;
        from = start;
        while (from < text.length() && !isLineTerminator(text.charAt(from))) ++from;
    }
    return matches;
}

bool isAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The letters and letter pairs (case folded) that occur in an ASCII text: a cheap test that rules out most
// steps on ordinary lines without searching the text once per step.
class AsciiDigest {
  public:
    void build(std::string_view text) {
        fill(text.size(), [&](std::size_t i) { return static_cast<unsigned char>(text[i]); });
    }
    void build(const icu::UnicodeString& text) {
        fill(static_cast<std::size_t>(text.length()),
             [&](std::size_t i) { return static_cast<unsigned>(text.charAt(static_cast<int32_t>(i))); });
    }

    // False only when `trigger` (lower case) cannot occur in the text.
    bool mayContain(std::string_view trigger) const {
        for (std::size_t i = 0; i < trigger.size(); ++i) {
            const unsigned c = static_cast<unsigned char>(trigger[i]);
            if (!bytes_.test(c)) return false;
            if (i > 0 && !pairs_.test(static_cast<unsigned char>(trigger[i - 1]) << 7 | c)) return false;
        }
        return true;
    }

  private:
    template <typename CharAt>
    void fill(std::size_t length, CharAt charAt) {
        bytes_.reset();
        pairs_.reset();
        unsigned previous = 0;
        for (std::size_t i = 0; i < length; ++i) {
            const unsigned c = fold(charAt(i));
            bytes_.set(c);
            if (i > 0) pairs_.set(previous << 7 | c);
            previous = c;
        }
    }

    static unsigned fold(unsigned c) { return (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c & 0x7F; }

    std::bitset<128> bytes_;
    std::bitset<128 * 128> pairs_;
};

// Returns whether anything was replaced. Building the result front to back gives the same text as
// replacing the matches from the last one.
bool applyStep(const MaskStep& step, StepMatchers& matchers, icu::UnicodeString& text) {
    const auto matches = findMatches(step, matchers, text);
    matchers.pattern->reset(icu::UnicodeString());
    if (matchers.key) matchers.key->reset(icu::UnicodeString());
    if (matches.empty()) return false;
    const auto capacity = static_cast<std::size_t>(text.length()) +
                          matches.size() * static_cast<std::size_t>(step.replacement.length());
    icu::UnicodeString out(static_cast<int32_t>(std::min<std::size_t>(capacity, INT32_MAX)), 0, 0);
    int32_t copied = 0;
    for (const auto& match : matches) {
        out.append(text, copied, match.kept - copied);
        out.append(step.replacement);
        copied = match.end;
    }
    out.append(text, copied, text.length() - copied);
    text = std::move(out);
    return true;
}

// The rules are the costliest part of a log line, and the same texts come again and again (the command line
// of a repeated request, its answer), so each thread keeps its last few results. A value registered since a
// result was made may occur in it unmasked: the registry's generation is part of the key.
class RecentResults {
  public:
    static constexpr std::size_t kEntries = 8;

    const std::string* find(std::string_view text, std::size_t hash, std::uint64_t generation) const {
        for (const auto& entry : entries_) {
            if (entry.hash == hash && entry.generation == generation && entry.input == text)
                return &entry.output;
        }
        return nullptr;
    }

    void store(std::string_view text, std::size_t hash, std::uint64_t generation, const std::string& output) {
        Entry& entry = entries_[next_];
        next_ = (next_ + 1) % kEntries;
        entry.input.assign(text);
        entry.output = output;
        entry.hash = hash;
        entry.generation = generation;
    }

  private:
    struct Entry {
        std::size_t hash = 0;
        std::uint64_t generation = ~std::uint64_t{0};
        std::string input;
        std::string output;
    };
    std::array<Entry, kEntries> entries_;
    std::size_t next_ = 0;
};

std::string scrub(std::string_view input) {
    std::string withoutSecrets;
    const std::string_view text =
        maskSecrets(input, withoutSecrets) ? std::string_view(withoutSecrets) : input;

    const auto& steps = maskSteps().steps();
    const bool ascii = isAscii(text);
    AsciiDigest digest;
    if (ascii) digest.build(text);
    icu::UnicodeString unicode;
    bool converted = false;
    bool changed = false;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const auto& step = steps[i];
        if (ascii && !digest.mayContain(step.trigger)) continue;
        StepMatchers& matchers = matchersFor(i);
        if (!matchers.pattern || (step.key && !matchers.key)) continue;
        if (!converted) {
            unicode = icu::UnicodeString::fromUTF8(
                icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
            converted = true;
        }
        if (!applyStep(step, matchers, unicode)) continue;
        changed = true;
        // Replacements are ASCII, so the text stays ASCII; later steps must see what this one wrote.
        if (ascii) digest.build(unicode);
    }
    if (!changed) return std::string(text);
    std::string out;
    unicode.toUTF8String(out);
    return out;
}

}  // namespace

std::string obfuscateSensitiveData(std::string_view input) {
    // Longer texts are rare and would make the kept results large.
    if (input.size() > kLoggedTextLimit) return scrub(input);
    thread_local RecentResults recent;
    const std::uint64_t generation = maskedSecretsGeneration();
    const std::size_t hash = std::hash<std::string_view>{}(input);
    if (const std::string* known = recent.find(input, hash, generation)) return *known;
    std::string out = scrub(input);
    recent.store(input, hash, generation, out);
    return out;
}

std::string obfuscatedExcerpt(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return obfuscateSensitiveData(text);
    // Just after the last comma or line break before `end`, or 0.
    const auto afterLastBreak = [&](std::size_t end) -> std::size_t {
        const auto at = end == 0 ? text.npos : text.substr(0, end).find_last_of(",\n");
        return at == text.npos ? 0 : at + 1;
    };
    std::size_t kept = afterLastBreak(cutBeforeSecrets(text, limit));
    // A registered value may hold a comma itself: move on to an earlier break until none is cut.
    while (kept > 0) {
        const std::size_t safe = cutBeforeSecrets(text, kept);
        if (safe == kept) break;
        kept = afterLastBreak(safe);
    }
    std::string excerpt = obfuscateSensitiveData(text.substr(0, kept));
    excerpt += " [" + std::to_string(text.size() - kept) + " more bytes not logged]";
    return excerpt;
}

}  // namespace hv::log
