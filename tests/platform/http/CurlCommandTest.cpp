/*
 * Compares the curl command text made from a request with the exact string expected, including
 * part order, line continuations and tabs. No request is sent and no shell is run.
 */
#include <gtest/gtest.h>

#include "platform/http/CurlCommand.h"

namespace hv::test {
namespace {

// Each value becomes one double-quoted shell word: the characters the shell still reads inside double
// quotes are escaped wherever they stand, and nothing else changes.
TEST(CurlCommandLine, QuotesEveryValueAsOneShellWord) {
    const struct {
        std::string value;
        std::string quoted;
    } cases[] = {
        {"", R"("")"},
        {"plain text", R"("plain text")"},
        {R"(say "hi")", R"("say \"hi\"")"},
        {R"(\$`")", R"("\\\$\`\"")"},
        {"$HOME and `id`", R"("\$HOME and \`id\`")"},
        {R"(a\\b)", R"("a\\\\b")"},
        {"'single' stays", R"("'single' stays")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        // The same value goes into the URL, a header and the body. Only the body is a word by
        // itself, so the expected header drops both outer quotes and the URL drops just the
        // opening one. An empty body still yields -d "".
        const HttpRequest request{
            HttpMethod::post, "https://h.test/p?q=" + c.value, {{"X-Note", c.value}}, c.value};
        EXPECT_EQ(curlCommandLine(request),
                  "$ curl -v \\\n\t-X POST \\\n\t-H \"X-Note: " + c.quoted.substr(1, c.quoted.size() - 2) +
                      "\" \\\n\t-d " + c.quoted + " \\\n\t\"https://h.test/p?q=" + c.quoted.substr(1));
    }
}

// The whole value is masked, scheme included, while the header name keeps its spelling. Without a
// body there is no -d part.
TEST(CurlCommandLine, CredentialsHeadersAreShownMaskedWhateverTheirCase) {
    const HttpRequest request{
        HttpMethod::get,
        "https://h.test/",
        {{"authorization", "OAuth secret"}, {"Proxy-Authorization", "Basic x"}, {"Accept", "*/*"}},
        std::nullopt};
    EXPECT_EQ(curlCommandLine(request),
              "$ curl -v \\\n\t-X GET \\\n\t-H \"authorization: OBFUSCATED\" \\\n\t-H \"Proxy-Authorization: "
              "OBFUSCATED\" \\\n\t-H \"Accept: */*\" \\\n\t\"https://h.test/\"");
}

}  // namespace
}  // namespace hv::test
