/*
 * Checks the reading of favourites kept in the old property list format, from raw bytes to stored
 * preferences. Helpers write records as XML and convert them to the binary form with libplist, so
 * both forms go through OldFavorites::decode with the same expected keys. The last test takes the
 * whole path: binary list, base64 text in the preferences, then Favorites::load. Throughout, a
 * list that cannot be read is kept apart from one that is merely empty.
 */
#include <gtest/gtest.h>
#include <plist/plist.h>

#include <algorithm>

#include "foundation/Base64.h"
#include "foundation/Favorites.h"
#include "foundation/OldFavorites.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

namespace hv {
namespace {

using api::CacheId;
using api::LocationGroup;

// An XML property list of {"items": [records]}; each record is the inner XML of one dictionary.
std::string xmlList(const std::vector<std::string>& records) {
    std::string out =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
        "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist "
        "version=\"1.0\"><dict><key>items</key><array>";
    for (const auto& record : records) out += "<dict>" + record + "</dict>";
    return out + "</array></dict></plist>\n";
}

// A record with every required key; `extra` adds or, given a key already present, is ignored by the reader.
std::string record(int id, int kind, const std::string& code, int serviceId, int category,
                   const std::string& extra = "") {
    // Values go in unescaped, so code and extra must already be valid XML text. The id and service
    // id are written for every kind, though the decoded key uses just one of them as its source:
    // the id for a server, the service id for a country.
    return "<key>id</key><integer>" + std::to_string(id) + "</integer><key>kind</key><integer>" +
           std::to_string(kind) + "</integer>" + extra + "<key>serviceId</key><integer>" +
           std::to_string(serviceId) + "</integer><key>countryCode</key><string>" + code +
           "</string><key>category</key><integer>" + std::to_string(category) + "</integer>";
}

// Expects XML that libplist can parse, since the result is not checked before the conversion.
std::string binaryOf(const std::string& xml) {
    plist_t root = nullptr;
    plist_from_xml(xml.data(), static_cast<std::uint32_t>(xml.size()), &root);
    char* bytes = nullptr;
    std::uint32_t length = 0;
    plist_to_bin(root, &bytes, &length);
    // Copies by length, because binary data may contain zero bytes. The buffer belongs to libplist
    // and has to be released by its own function, after the copy.
    std::string out(bytes, length);
    plist_to_bin_free(bytes);
    plist_free(root);
    return out;
}

TEST(OldFavorites, RecordsBecomeKeysInBothPropertyListForms) {
    const auto named = [](const char* name) {
        return std::string("<key>name</key><string>") + name + "</string>";
    };
    // An absent result means the list was rejected, an empty vector that it was read and held
    // nothing. One bad record rejects its valid neighbours too, while private servers are dropped
    // singly: of ids 1, 2 and 3 just 3 remains. For a server with id 42, service id 9 and category
    // 1 the key is "42", general, 0; for a country with code US, service id 7 and category 3 it is
    // "US", streaming, 7.
    struct Row {
        const char* what;
        std::vector<std::string> records;
        std::optional<std::vector<CacheId>> expected;
    } rows[] = {
        {"a server by its decimal id, service id dropped",
         {record(42, 2, "DE", 9, 1, named("Frankfurt"))},
         std::vector<CacheId>{{"42", LocationGroup::general, 0}}},
        {"a country by code and service id, group of its category",
         {record(0, 1, "US", 7, 3)},
         std::vector<CacheId>{{"US", LocationGroup::streaming, 7}}},
        {"smart category becomes the general group",
         {record(0, 0, "FR", 0, 0)},
         std::vector<CacheId>{{"FR", LocationGroup::general, 0}}},
        {"private servers go: code AB or a name ending in (Private); no name stays",
         {record(1, 2, "AB", 0, 1), record(2, 2, "NL", 0, 1, named("Mine (Private)")),
          record(3, 2, "NL", 0, 4)},
         std::vector<CacheId>{{"3", LocationGroup::dedictatedIP, 0}}},
        {"optional keys of their types are read past",
         {record(5, 1, "SE", 0, 2,
                 "<key>city</key><string>Stockholm</string><key>latitude</key><real>59.3</real>"
                 "<key>longitude</key><integer>18</integer>")},
         std::vector<CacheId>{{"SE", LocationGroup::downloading, 0}}},
        {"an unknown kind fails the whole list",
         {record(1, 1, "DE", 0, 1), record(2, 7, "DE", 0, 1)},
         std::nullopt},
        {"an unknown category fails the whole list", {record(1, 1, "DE", 0, 5)}, std::nullopt},
        {"a missing required key fails",
         {"<key>id</key><integer>1</integer><key>kind</key><integer>1</integer><key>countryCode</key>"
          "<string>DE</string><key>category</key><integer>1</integer>"},
         std::nullopt},
        {"a name that is not text fails",
         {record(1, 1, "DE", 0, 1, "<key>name</key><integer>3</integer>")},
         std::nullopt},
        {"an empty list is no favourites", {}, std::vector<CacheId>{}},
    };
    // Each row runs twice, so the two forms cannot drift apart.
    for (const auto& row : rows) {
        const auto xml = xmlList(row.records);
        EXPECT_EQ(OldFavorites::decode(xml), row.expected) << row.what << " (XML)";
        EXPECT_EQ(OldFavorites::decode(binaryOf(xml)), row.expected) << row.what << " (binary)";
    }
}

TEST(OldFavorites, DataThatIsNoSuchListDecodesToNothing) {
    const auto xml = xmlList({record(42, 2, "DE", 0, 1)});
    const auto binary = binaryOf(xml);
    // Tries every shorter length, from no bytes to all but the last. A binary property list is
    // read from the trailer at its end, so even the loss of one byte has to be noticed.
    for (std::size_t size = 0; size < binary.size(); ++size)
        EXPECT_FALSE(OldFavorites::decode(binary.substr(0, size))) << "binary cut at " << size;
    EXPECT_FALSE(OldFavorites::decode(xml.substr(0, xml.size() / 2))) << "truncated XML";
    EXPECT_FALSE(OldFavorites::decode("<plist version=\"1.0\"><array/></plist>")) << "not a dictionary";
    EXPECT_FALSE(OldFavorites::decode("random bytes \x01\x02"));
}

TEST(OldFavorites, StoredPropertyListDataIsReadAndAnUnreadableOneLeftAsItWas) {
    test::TempDir dir;
    UserDefaults defaults(dir / "prefs.json");
    NotificationCenter center;
    Favorites favorites(defaults, center);

    // One server and one country, so the loaded result shows both ways of forming a key and keeps
    // the stored order.
    const auto binary = binaryOf(xmlList({record(42, 2, "DE", 0, 1), record(0, 1, "US", 7, 3)}));
    // The preferences hold the binary list as base64 text under the same name that Favorites
    // reads.
    defaults.set("favorites", base64Encode(binary));
    favorites.load();
    EXPECT_EQ(favorites.internalFavorites(),
              (std::vector<CacheId>{{"42", LocationGroup::general, 0}, {"US", LocationGroup::streaming, 7}}));

    // The bytes are cut before encoding, so the base64 itself stays valid and the failure comes
    // from the property list.
    const auto truncated = base64Encode(binary.substr(0, binary.size() - 9));
    defaults.set("favorites", truncated);
    // Created after the successful load, so the count below concerns the failing one.
    test::LogCapture capture;
    favorites.load();
    // The first load left two favourites in memory; a failed load clears them instead of keeping
    // the old ones.
    EXPECT_TRUE(favorites.internalFavorites().empty());
    EXPECT_EQ(defaults.object("favorites"), nlohmann::json(truncated)) << "the stored data is not replaced";
    const auto lines = capture.lines();
    // Exactly one message is expected, so neither silence nor a repeated report passes.
    EXPECT_EQ(std::count_if(
                  lines.begin(), lines.end(),
                  [](const auto& line) { return line.find("favorites not loaded") != std::string::npos; }),
              1);
}

}  // namespace
}  // namespace hv
