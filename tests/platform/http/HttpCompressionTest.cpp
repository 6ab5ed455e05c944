/*
 * Sends the same GET through a real session to a local HTTPS server, first without and then with
 * compression asked for, and checks both what the request offered and which body came back. The
 * server compresses only when gzip was offered, so in the second round the body matches only if
 * the client decoded it. Answers are delivered on the run loop, which the test turns itself while
 * it waits.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <optional>
#include <string>

#include "platform/RunLoop.h"
#include "platform/http/HttpSession.h"
#include "support/HttpsTestServer.h"

namespace hv::test {
namespace {

std::string gzipped(const std::string& text) {
    z_stream stream{};
    // 15 asks for the largest window, 32 KiB, and the added 16 makes zlib write a gzip header and
    // trailer instead of its own.
    deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    // deflateBound() needs the initialised stream and gives an upper limit for the output, so a
    // single deflate() call with Z_FINISH can complete.
    std::string out(deflateBound(&stream, static_cast<uLong>(text.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = static_cast<uInt>(text.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

TEST(HttpCompression, OnlyARequestThatAsksForItOffersCompressionAndGetsTheAnswerDecoded) {
    const std::string list(20'000, 'x');
    HttpsTestServer server;
    server.route("GET", "/list", [&](const RecordedRequest& request) {
        const auto offered = request.header("Accept-Encoding").value_or("");
        if (offered.find("gzip") == std::string::npos) return Reply::json(200, list);
        Reply reply = Reply::json(200, gzipped(list));
        reply.headers.emplace_back("Content-Encoding", "gzip");
        return reply;
    });
    RunLoop loop;
    HttpSessionConfiguration configuration;
    configuration.responseQueue = &loop;
    HttpSession session(configuration);

    const struct Row {
        const char* name;
        bool acceptsCompression;
        const char* offered;  // part of the Accept-Encoding the server saw
    } rows[] = {
        {"a small API call asks for the answer as it is", false, "identity"},
        {"a large list offers gzip and gets it decoded", true, "gzip"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Forgets the previous row's request, so that exactly one is recorded below.
        server.clearRequests();
        HttpRequest request{HttpMethod::get, server.url("/list"), {}, std::nullopt};
        request.acceptsCompression = row.acceptsCompression;
        std::optional<HttpResponse> answer;
        session.send(request, [&](HttpResponse response) { answer = std::move(response); });
        ASSERT_TRUE(loop.runUntil([&] { return answer.has_value(); }, std::chrono::seconds(10)));
        ASSERT_FALSE(answer->error) << answer->error->message;
        EXPECT_EQ(answer->body, list);
        const auto sent = server.requests();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_NE(sent[0].header("Accept-Encoding").value_or("").find(row.offered), std::string::npos);
        // The search above would also accept "identity" within a longer list, so this row's header
        // is compared whole.
        if (!row.acceptsCompression) {
            EXPECT_EQ(sent[0].header("Accept-Encoding"), "identity");
        }
    }
}

}  // namespace
}  // namespace hv::test
