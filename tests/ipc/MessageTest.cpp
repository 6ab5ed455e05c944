/*
 * Checks the message codec from both ends: frames built by encodeMessage and encodeReply must come
 * back unchanged from decodeFrame, and handwritten bad frames must come back as a ProtocolError.
 * The direction passed to decodeFrame names the receiving side and decides which selectors it
 * accepts. A reply frame carries an id and arguments but no selector, so matching it to its
 * request is a second step, done by checkReply. The last test covers the base64 helpers by
 * themselves.
 */
#include "ipc/Message.h"

#include <gtest/gtest.h>

namespace hv::ipc {
namespace {

// An empty result means the payload decoded, so a refusal needs a non-empty reason to count as one
// in the table below.
std::string refusal(std::string_view payload, Direction incoming) {
    const auto frame = decodeFrame(payload, incoming);
    if (const auto* error = std::get_if<ProtocolError>(&frame)) return error->reason;
    return "";
}

TEST(MessageTest, RefusesFramesThatAreNotMessagesOfTheReceivingSide) {
    struct Case {
        std::string name;
        std::string payload;
        Direction incoming;
    };
    const std::vector<Case> cases = {
        {"empty", "", Direction::toHelper},
        {"malformed JSON", "{\"selector\":", Direction::toHelper},
        {"not an object", "[\"stopVpn\"]", Direction::toHelper},
        {"invalid UTF-8", "{\"selector\":\"stop\xff\",\"arguments\":[]}", Direction::toHelper},
        {"no selector", "{\"arguments\":[]}", Direction::toHelper},
        {"selector not text", "{\"selector\":5,\"arguments\":[]}", Direction::toHelper},
        {"unknown selector", "{\"selector\":\"rm -rf\",\"arguments\":[]}", Direction::toHelper},
        {"application selector sent to the helper", "{\"selector\":\"vpnStopped\",\"arguments\":[]}",
         Direction::toHelper},
        {"helper selector sent to the application", "{\"selector\":\"stopVpn\",\"arguments\":[]}",
         Direction::toApplication},
        {"arguments missing", "{\"selector\":\"stopVpn\"}", Direction::toHelper},
        {"too many arguments", "{\"selector\":\"stopVpn\",\"arguments\":[1]}", Direction::toHelper},
        {"data not base64", "{\"selector\":\"startVpnWith:\",\"arguments\":[\"{}\"]}", Direction::toHelper},
        {"data as number", "{\"selector\":\"startVpnWith:\",\"arguments\":[5]}", Direction::toHelper},
        {"negative size", "{\"selector\":\"setMTUWithWireguard:mtuSize:\",\"arguments\":[true,-1]}",
         Direction::toHelper},
        {"flag as number", "{\"selector\":\"setMTUWithWireguard:mtuSize:\",\"arguments\":[1,1400]}",
         Direction::toHelper},
        {"text as null", "{\"selector\":\"logInfo:\",\"arguments\":[null]}", Direction::toApplication},
        {"request without id", "{\"selector\":\"getVersionWithCompletion:\",\"arguments\":[]}",
         Direction::toHelper},
        {"reply with negative id", "{\"reply\":-1,\"arguments\":[\"29\"]}", Direction::toApplication},
        {"reply with object argument", "{\"reply\":1,\"arguments\":[{}]}", Direction::toApplication},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NE(refusal(c.payload, c.incoming), "");
    }
}

TEST(MessageTest, EverySelectorSurvivesTheWire) {
    for (const auto& info : allSelectors()) {
        SCOPED_TRACE(std::string(info.name));
        Message message{std::string(info.name), {}, std::nullopt};
        for (const auto type : info.arguments) {
            switch (type) {
                case ArgumentType::text:
                    message.arguments.emplace_back(std::string("10.0.0.1 \"quoted\"\n"));
                    break;
                case ArgumentType::optionalText:
                    message.arguments.emplace_back(std::monostate{});
                    break;
                case ArgumentType::data:
                    // The explicit length of 14 covers 12 characters of JSON plus a zero byte and
                    // 0xff. Without it the string would end at the zero byte and no longer show
                    // that data may hold arbitrary bytes.
                    message.arguments.emplace_back(std::string("{\"subnet\":0}\0\xff", 14));
                    break;
                case ArgumentType::boolean:
                    message.arguments.emplace_back(true);
                    break;
                case ArgumentType::unsigned64:
                    // The largest 64-bit value, 2^64 - 1, fits neither a signed integer nor a
                    // double exactly, so a decoder going through either would change it.
                    message.arguments.emplace_back(std::uint64_t{18446744073709551615u});
                    break;
            }
        }
        // Selectors that expect a reply are refused without an id; the others must come back with
        // none.
        if (info.reply) message.requestId = 42;
        const auto decoded = decodeFrame(encodeMessage(message), info.direction);
        ASSERT_TRUE(std::holds_alternative<Message>(decoded)) << encodeMessage(message);
        const auto& back = std::get<Message>(decoded);
        EXPECT_EQ(back.selector, message.selector);
        EXPECT_EQ(back.arguments, message.arguments);
        EXPECT_EQ(back.requestId, message.requestId);
    }
}

TEST(MessageTest, OptionalTextCarriesTextOrNone) {
    // No text and some text are different values: monostate must not turn into an empty string on
    // the way.
    for (const Argument& reason : {Argument(std::monostate{}), Argument(std::string("Fatal: Wrong state"))}) {
        const Message message{"vpnStartedWithFailReason:", {reason}, std::nullopt};
        const auto decoded = decodeFrame(encodeMessage(message), Direction::toApplication);
        ASSERT_TRUE(std::holds_alternative<Message>(decoded));
        EXPECT_EQ(std::get<Message>(decoded).arguments.front(), reason);
    }
}

TEST(MessageTest, RepliesAreCheckedAgainstTheirRequest) {
    const auto* version = findSelector("getVersionWithCompletion:");
    ASSERT_NE(version, nullptr);
    const auto decoded = decodeFrame(encodeReply(Reply{7, {std::string("29")}}), Direction::toApplication);
    ASSERT_TRUE(std::holds_alternative<Reply>(decoded));
    EXPECT_EQ(std::get<Reply>(decoded).requestId, 7u);
    // checkReply yields something truthy when the reply does not fit, so false means accepted. The
    // refusals below are a boolean in place of text, a missing argument, and a text reply to
    // stopVpn.
    EXPECT_FALSE(checkReply(std::get<Reply>(decoded), *version));
    EXPECT_TRUE(checkReply(Reply{7, {true}}, *version));
    EXPECT_TRUE(checkReply(Reply{7, {}}, *version));
    EXPECT_TRUE(checkReply(Reply{7, {std::string("29")}}, *findSelector("stopVpn")));
}

TEST(MessageTest, Base64) {
    // Lengths 0 to 4 need zero, two, one, zero and two padding characters. Empty input must decode
    // to an empty string, which differs from the no-value result of a refusal.
    for (const std::string& bytes : {std::string(""), std::string("f"), std::string("fo"), std::string("foo"),
                                     std::string("foob"), std::string("\0\xff\x10", 3)}) {
        EXPECT_EQ(base64Decode(base64Encode(bytes)), bytes);
    }
    EXPECT_EQ(base64Encode("foobar"), "Zm9vYmFy");
    EXPECT_EQ(base64Encode("fo"), "Zm8=");
    // In order: a length that is not a multiple of four, padding before a digit, a single digit
    // carrying just 6 bits, a character outside the alphabet, and leading padding.
    for (const std::string bad : {"Zm9", "Zm=v", "Z===", "Zm9v!mFy", "=Zm8"}) {
        EXPECT_FALSE(base64Decode(bad)) << bad;
    }
}

}  // namespace
}  // namespace hv::ipc
