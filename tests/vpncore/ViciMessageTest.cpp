/*
 * Pins the byte layout of packets for the IPsec daemon's vici protocol and checks that the reader
 * refuses malformed input. One test encodes a packet, compares it with hand-written bytes and
 * decodes it again; the other feeds both directions things they must reject.
 */
#include <gtest/gtest.h>

#include <random>

#include "platform/systemvpn/ViciMessage.h"

namespace hv::vici {
namespace {

TEST(ViciMessageTest, EncodesSectionsListsAndValuesInOrder) {
    Packet packet{PacketType::commandRequest, "load-shared", Message::object()};
    packet.message["id"] = "x";
    packet.message["owners"] = Message::array({"a", "bc"});
    packet.message["sub"] = Message::object();
    packet.message["sub"]["n"] = 5;
    // Values travel as text, so true comes back as "yes" and 5 is written as "5".
    packet.message["sub"]["flag"] = true;
    const auto encoded = encodePacket(packet);
    ASSERT_TRUE(encoded);
    using namespace std::string_literals;
    // The s suffix keeps the zero bytes, at which a plain C string would end. Names have a
    // one-byte length (0x0b is 11 for "load-shared"), values a two-byte one.
    const std::string expected = "\x00\x0b"s + "load-shared" +             // command request, its name
                                 "\x03\x02"s + "id" + "\x00\x01"s + "x" +  // key/value
                                 "\x04\x06"s + "owners" + "\x05\x00\x01"s + "a" + "\x05\x00\x02"s + "bc" +
                                 "\x06"s + "\x01\x03"s + "sub" + "\x03\x01"s + "n" + "\x00\x01"s + "5" +
                                 "\x03\x04"s + "flag" + "\x00\x03"s + "yes" + "\x02"s;
    EXPECT_EQ(*encoded, expected);
    const auto decoded = decodePacket(*encoded);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->name, "load-shared");
    EXPECT_EQ(decoded->message["owners"], Message::array({"a", "bc"}));
    EXPECT_EQ(decoded->message["sub"]["flag"], "yes");
}

TEST(ViciMessageTest, RefusesWhatItCannotCarryOrRead) {
    // One more than the 255 that a one-byte length can express.
    Packet tooLong{PacketType::commandRequest, std::string(256, 'n'), Message::object()};
    EXPECT_FALSE(encodePacket(tooLong));
    Packet nested{PacketType::commandRequest, "x", Message::object()};
    // A list item is a bare value, so a list within a list has no encoding.
    nested.message["list"] = Message::array({Message::array({"a"})});
    EXPECT_FALSE(encodePacket(nested));
    // Among these are a name length of 5 with two bytes left, a section never closed, a close with
    // nothing open, and a list item cut off inside its length.
    for (const std::string& bad : {std::string(""), std::string("\x09", 1),
                                   std::string("\x00\x05"
                                               "ab",
                                               4),
                                   std::string("\x01\x01\x01x", 4), std::string("\x01\x02", 2),
                                   std::string("\x01\x03\x01k\x00\x05"
                                               "ab",
                                               8),
                                   std::string("\x01\x04\x01l\x05\x00", 6)}) {
        EXPECT_FALSE(decodePacket(bad)) << testing::PrintToString(bad);
    }
    // Random bytes never crash the reader.
    std::mt19937 random(7);
    // Bytes from 0 to 7 often hit element markers and short lengths, so the reader gets further
    // than with uniform noise. The fixed seed repeats the same inputs on each run.
    for (int i = 0; i < 20000; ++i) {
        std::string data(random() % 40, '\0');
        for (auto& c : data) c = static_cast<char>(random() % 8);
        decodePacket(data);
    }
}

}  // namespace
}  // namespace hv::vici
