/*
 * Finds the web address behind a link key, either by asking the link service or by building an
 * address that carries a redirect parameter. A resolve call sends a GET request, decodes the JSON
 * answer into an item and passes on the address that suits the user's language. Building a link
 * for a page sends nothing and returns the address directly. Both start from a copy of one shared
 * environment, whose unset members fall back to the application's own settings. Answers are
 * handled on the main queue, after the resolve call has returned.
 */
#include "shell/LinkResolver.h"

#include <cmath>
#include <cstdlib>
#include <mutex>

#include <nlohmann/json.hpp>

#include "shell/AppWiring.h"
#include "foundation/HVConstants.h"
#include "foundation/Settings.h"
#include "log/Log.h"
#include "log/LogScrubber.h"
#include "platform/Locale.h"
#include "platform/MainQueue.h"
#include "platform/UserDefaults.h"
#include "platform/http/CurlCommand.h"
#include "platform/http/HttpRequest.h"
#include "platform/http/HttpSession.h"

namespace hv::app {
namespace {

using Json = nlohmann::json;

// Guards gEnvironment, which may be replaced while another thread resolves a link.
std::mutex gMutex;
LinkResolver::Environment gEnvironment;

// Returns a copy, so the environment's callbacks run without the lock held and one call works with
// the same settings throughout.
LinkResolver::Environment environment() {
    std::lock_guard lock(gMutex);
    return gEnvironment;
}

std::shared_ptr<HttpSession> sessionOf(const LinkResolver::Environment& env) {
    if (env.session) return env.session;
    // Made on first use and then shared by later calls that bring no session of their own.
    static const auto session = serviceSession(std::chrono::seconds(30));
    return session;
}

std::string apiHostOf(const LinkResolver::Environment& env) {
    if (env.apiHost) return env.apiHost();
    const auto configuration = Settings::shared().currentChannelConfiguration();
    const auto& api = configuration.apiUrl.api();
    return api ? api->currentHost() : std::string();
}

std::optional<std::string> clickIdOf(const LinkResolver::Environment& env) {
    auto clickId = env.clickId ? env.clickId() : UserDefaults::standard().string("cid");
    // An empty click id counts as none, so no "clickid" parameter without a value is sent.
    if (clickId && clickId->empty()) clickId.reset();
    return clickId;
}

std::optional<std::string> languageOf(const LinkResolver::Environment& env) {
    // A set callback has the last word: if it returns none, the system language is not consulted.
    return env.languageCode ? env.languageCode() : LinkResolver::systemLanguageCode();
}

std::string serviceAddress(const LinkResolver::Environment& env, std::string_view key) {
    return "https://" + apiHostOf(env) + "/hv/links/" + percentEncode(key);
}

// Checks the text sequence by sequence: the first byte gives the length, the following bytes add
// six bits each, and the resulting code must be one that this length may encode.
bool isUtf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        // A continuation byte (0x80 to 0xBF) cannot start a sequence and gets length 0, which is
        // refused below.
        std::size_t length = c < 0x80           ? 1
                             : (c >> 5) == 0x6  ? 2
                             : (c >> 4) == 0xE  ? 3
                             : (c >> 3) == 0x1E ? 4
                                                : 0;
        if (length == 0 || i + length > text.size()) return false;
        // The mask keeps the payload bits of the first byte: 0x1F, 0x0F or 0x07 for two, three or
        // four bytes. For E2 82 AC the code grows from 0x2 to 0x82 to 0x20AC, the euro sign.
        std::uint32_t code = length == 1 ? c : c & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            code = (code << 6) | (next & 0x3F);
        }
        static constexpr std::uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        // Refuses codes written longer than needed, such as C0 80 for zero, as well as surrogates
        // and values beyond the Unicode range.
        if (code < smallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
        i += length;
    }
    return true;
}

// For required fields: a missing key, null or another type fails, while an empty text passes.
bool readText(const Json& object, const char* key, std::string& out) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return false;
    out = it->get<std::string>();
    return true;
}

// Absent or null: none; a text: the text; anything else fails.
bool readOptionalText(const Json& object, const char* key, std::optional<std::string>& out) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return true;
    if (!it->is_string()) return false;
    out = it->get<std::string>();
    return true;
}

void handleAnswer(const HttpResponse& response, const std::string& requestUrl,
                  const std::optional<std::string>& language, const LinkResolver::Completion& completion) {
    const bool hasBody = !response.error;
    // The check decides just what the debug log shows; decoding below works on the body either
    // way.
    const bool readable = hasBody && isUtf8(response.body);
    HV_LOG_DEBUG("got data: " + (readable ? log::obfuscatedExcerpt(response.body) : std::string("nil")));
    if (!hasBody) {
        completion(std::nullopt);
        return;
    }
    const auto item = LinkItem::decode(response.body);
    if (!item) {
        HV_LOG_ERROR("Error decoding link item for request: " +
                     obfuscateSensitiveData(requestUrl.empty() ? std::string("nil") : requestUrl));
        completion(std::nullopt);
        return;
    }
    // The address may refer into the item, which lives until the completion has returned.
    completion(item->address(language));
}

}  // namespace

std::optional<LinkItem> LinkItem::decode(std::string_view body) {
    // With exceptions switched off, malformed JSON yields a discarded value, which is not an
    // object and so fails the next test.
    const Json object = Json::parse(body, nullptr, false);
    if (!object.is_object()) return std::nullopt;
    LinkItem item;
    const auto id = object.find("id");
    if (id == object.end()) return std::nullopt;
    if (id->is_number_integer()) {
        item.id = id->get<std::int64_t>();
    } else if (id->is_number_float() && std::trunc(id->get<double>()) == id->get<double>() &&
               std::abs(id->get<double>()) < 9.2e18) {
        // JSON may write a whole number as 42.0, which is taken as 42, while 42.5 is refused. The
        // bound stays just under the 64-bit limit of about 9.22e18, beyond which the conversion
        // would be undefined.
        item.id = static_cast<std::int64_t>(id->get<double>());
    } else {
        return std::nullopt;
    }
    if (!readText(object, "name", item.name) || !readText(object, "description", item.description) ||
        !readText(object, "url", item.url) || !readText(object, "environment", item.environment) ||
        !readText(object, "parsedURL", item.parsedURL))
        return std::nullopt;
    for (auto [key, field] : {std::pair{"en", &item.en}, std::pair{"de", &item.de}, std::pair{"it", &item.it},
                              std::pair{"es", &item.es}, std::pair{"fr", &item.fr}, std::pair{"ro", &item.ro},
                              std::pair{"pl", &item.pl}, std::pair{"ru", &item.ru}}) {
        // A translation may be absent, but one of the wrong type rejects the whole item, not just
        // that language.
        if (!readOptionalText(object, key, *field)) return std::nullopt;
    }
    return item;
}

// The returned reference points into this item and is valid no longer than the item itself.
const std::string& LinkItem::address(const std::optional<std::string>& languageCode) const {
    if (!languageCode) return parsedURL;
    for (auto [code, field] :
         {std::pair{"en", &en}, std::pair{"de", &de}, std::pair{"it", &it}, std::pair{"es", &es},
          std::pair{"fr", &fr}, std::pair{"ro", &ro}, std::pair{"pl", &pl}, std::pair{"ru", &ru}}) {
        // The code must match exactly, so "de" finds the German address and "de_AT" does not. A
        // missing or empty translation falls through to parsedURL.
        if (*languageCode == code && *field && !(*field)->empty()) return **field;
    }
    return parsedURL;
}

void LinkResolver::setEnvironment(Environment env) {
    std::lock_guard lock(gMutex);
    gEnvironment = std::move(env);
}

std::optional<std::string> LinkResolver::systemLanguageCode() {
    // The first variable with a value decides, in the usual locale precedence; later ones are not
    // consulted even if it names no language.
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(variable);
        if (!value || !*value) continue;
        const std::string name(value);
        // Drops the encoding and modifier for the comparison: "C.UTF-8" becomes "C" and means no
        // language, while "de_AT.UTF-8" becomes "de_AT" and goes on to the parser.
        const auto base = name.substr(0, name.find_first_of(".@"));
        if (base.empty() || base == "C" || base == "POSIX") return std::nullopt;
        return LocaleInfo::parse(name).languageCode;
    }
    return std::nullopt;
}

void LinkResolver::resolve(const std::string& key, const std::optional<std::string>& auth,
                           Completion completion) {
    HV_LOG_VERBOSE("resolve(_:auth:onCompletion:)");
    const auto env = environment();
    // Read once, so the language asked for and the one used to pick the address cannot differ if
    // the environment changes meanwhile.
    const auto language = languageOf(env);

    // The token and the parameters are encoded as query items, never pasted into the address text.
    QueryList items;
    if (auth) items.emplace_back("auth", *auth);
    if (const auto clickId = clickIdOf(env)) items.emplace_back("clickid", *clickId);
    // Without a known language the service is told "en", but the answer is still handled with
    // none, which selects parsedURL.
    items.emplace_back("lang", language.value_or("en"));
    items.emplace_back("partnersId", std::to_string(HVConstants::partnersId));
    const auto url = appendingQueryItems(serviceAddress(env, key), items);
    if (!url) return;

    HttpRequest request;
    request.method = HttpMethod::get;
    request.url = *url;
    HV_LOG_DEBUG(obfuscateSensitiveData(curlCommandLine(request)));

    // The session completes a request it cannot start on this thread before send() returns: that answer
    // still reaches the caller through the main queue, later.
    auto sending = std::make_shared<bool>(true);
    sessionOf(env)->send(request, [sending, requestUrl = *url, language,
                                   completion = std::move(completion)](HttpResponse response) {
        // The flag is shared with the code after send(): while it is true, the answer came from
        // inside that call. Such answers, and those arriving on another thread, are posted; one
        // already on the main queue later is handled directly.
        if (*sending || !MainQueue::shared().isCurrent()) {
            MainQueue::shared().post([response = std::move(response), requestUrl, language, completion] {
                handleAnswer(response, requestUrl, language, completion);
            });
            return;
        }
        handleAnswer(response, requestUrl, language, completion);
    });
    *sending = false;
}

// Takes the same key path and shared parameters as resolving, but adds no token. The result is
// none when the address cannot be put together.
std::optional<std::string> LinkResolver::linkUrl(ApiPage page) {
    const auto env = environment();
    QueryList items;
    if (const auto clickId = clickIdOf(env)) items.emplace_back("clickid", *clickId);
    items.emplace_back("partnersId", std::to_string(HVConstants::partnersId));
    items.emplace_back("lang", languageOf(env).value_or("en"));
    items.emplace_back("redirect", "1");
    return appendingQueryItems(serviceAddress(env, pageKey(page)), items);
}

}  // namespace hv::app
