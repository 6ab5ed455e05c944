/*
 * Covers the path of a feedback ticket from the typed message to the fields sent to the help desk.
 * A ticket detects the language of its message, keeps the detected code apart from the supported
 * language, and Zendesk turns the ticket into custom fields, a subject and a JSON request body.
 * Field ids and the subject prefix depend on the brand, while the application name and version
 * come from the main bundle, which is process-wide state. Tests that need the bundle therefore
 * override it first and clear it afterwards.
 */
#include "feedback/TicketData.h"

#include <gtest/gtest.h>

#include "feedback/DeviceInfo.h"
#include "feedback/Zendesk.h"
#include "platform/BundleInfo.h"

namespace hv::feedback {
namespace {

// The four samples are full sentences because detection needs enough text; a single word such as
// "Hallo" gives no result. Shortening them may change what is detected.
const std::string kGerman =
    "Seit dem letzten Update bricht die Verbindung jeden Morgen ab, und ich muss die Anwendung neu starten, "
    "damit sie wieder funktioniert.";
const std::string kFrench =
    "Depuis la dernière mise à jour, la connexion se coupe tous les matins et je dois redémarrer "
    "l'application pour qu'elle fonctionne de nouveau.";
const std::string kRomanian =
    "De la ultima actualizare, conexiunea se întrerupe în fiecare dimineață și trebuie să repornesc "
    "aplicația pentru ca să funcționeze din nou.";
const std::string kSpanish =
    "Desde la última actualización, la conexión se corta todas las mañanas y tengo que reiniciar la "
    "aplicación para que vuelva a funcionar.";

// Builds a ticket with everything optional left unset, so a test sets only what it is about. The
// fixed ikev2 and "Live" come back later as the field value "ike" and as the middle part of the
// subject. The language is already derived from the message during construction.
std::shared_ptr<TicketData> ticket(const std::string& message) {
    return std::make_shared<TicketData>("user@example.test", message, std::nullopt, std::nullopt,
                                        std::nullopt, std::nullopt, std::nullopt, SupportedVpnProtocol::ikev2,
                                        std::nullopt, "Live");
}

TEST(TicketDataTest, DetectsTheMessagesLanguage) {
    struct Case {
        const char* name;
        std::string message;
        std::optional<std::string> detected;
        std::optional<SupportedLanguage> language;
    };
    // Two results are compared: the detected code and the supported language. Spanish separates
    // them, as the code is "es" while language stays empty and hasSupportedLanguage is false.
    const Case cases[] = {
        {"German", kGerman, "de", SupportedLanguage::german},
        {"French", kFrench, "fr", SupportedLanguage::french},
        {"Romanian", kRomanian, "ro", SupportedLanguage::romanian},
        {"Spanish is detected but not supported", kSpanish, "es", std::nullopt},
        {"too short to tell", "Hallo", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto t = ticket(c.message);
        EXPECT_EQ(t->detectedLanguage(), c.detected);
        EXPECT_EQ(t->language, c.language);
        EXPECT_EQ(t->hasSupportedLanguage(), c.language.has_value());
    }
}

TEST(TicketDataTest, AChangedMessageReplacesTheLanguageOnlyWithASupportedOne) {
    auto t = ticket("ok");
    // Set by hand, since "ok" serves only as a neutral start. English matches none of the later
    // messages, so a kept value can be told from a replaced one.
    t->language = SupportedLanguage::english;
    // Detection moves on to "es", but the unsupported result must not wipe the language already
    // chosen.
    t->setMessage(kSpanish);
    EXPECT_EQ(t->language, SupportedLanguage::english);
    EXPECT_EQ(t->detectedLanguage(), "es");
    t->setMessage(kFrench);
    EXPECT_EQ(t->language, SupportedLanguage::french);
    // A message without a detectable language leaves the previous code in place; it is not reset
    // to nullopt.
    t->setMessage("?");
    EXPECT_EQ(t->detectedLanguage(), "fr");
}

TEST(TicketDataTest, RawValuesAreExact) {
    EXPECT_EQ(ticketType("Bug"), TicketType::bug);
    EXPECT_EQ(ticketType("bug"), std::nullopt);
    EXPECT_EQ(supportedLanguage("en"), SupportedLanguage::english);
    EXPECT_EQ(supportedLanguage("EN"), std::nullopt);
    EXPECT_TRUE(FeedbackLanguage{"ro"}.isSupported());
    EXPECT_FALSE(FeedbackLanguage{"RO"}.isSupported());
    EXPECT_FALSE(FeedbackLanguage{"pt"}.isSupported());
    // The help desk value is coarser than the enum: openvpn_tcp loses its transport and ikev2
    // becomes "ike".
    EXPECT_EQ(zendeskValue(SupportedVpnProtocol::openvpn_tcp), "openvpn");
    EXPECT_EQ(zendeskValue(SupportedVpnProtocol::ikev2), "ike");
    EXPECT_EQ(zendeskValue(SupportedVpnProtocol::auto_), "auto");
    EXPECT_EQ(zendeskValue(SupportedVpnProtocol::wireguard), "wireguard");
}

// Gives each test a known name and version, and removes the override afterwards because it is
// global and would otherwise reach later tests in the same process.
class ZendeskFieldsTest : public ::testing::Test {
  protected:
    void SetUp() override { BundleInfo::overrideMain(BundleInfo{"Halvane VPN", "id", "1.5.3", "213"}); }
    void TearDown() override { BundleInfo::overrideMain(std::nullopt); }
};

TEST_F(ZendeskFieldsTest, TheTenFixedFieldsThenTheConditionalOnesForEachBrand) {
    // Model and system version belong to the machine running the test, so the expected values are
    // read from the same source. A machine without a model reports "unknown".
    const std::string model = DeviceInfo::model().value_or("unknown");
    const std::string os = DeviceInfo::operatingSystemVersionString();
    auto full = ticket(kGerman);
    full->name = "Ana";
    full->type = TicketType::bug;
    full->hvUserName = "ana@example.test";
    // A negative id shows that the number is written out as plain decimal text, sign included.
    full->hvUserId = -42;
    full->lastUsedVpnProtocol = SupportedVpnProtocol::openvpn_tcp;
    full->csiCode = "debug data off";
    auto bare = ticket(kSpanish);
    // Empty strings here are not the same as unset values. An empty name becomes "unknown", an
    // empty user name is sent as an empty value, and only an unset one becomes "not logged in".
    bare->name = "";
    bare->hvUserName = "";

    // Vector comparison makes the order count: ten fixed fields, then language, last used protocol
    // and csiCode, which are added only when there is a value. That makes 13 entries for this
    // ticket.
    const std::vector<CustomField> hvFull = {{30846405, "Halvane VPN"},
                                             {30726789, "1.5.3"},
                                             {31582329, "mac_os"},
                                             {360017892060, os},
                                             {360007652373, "Bug"},
                                             {31535969, "Ana"},
                                             {30726829, "ana@example.test"},
                                             {30846585, "-42"},
                                             {360017937379, model},
                                             {360017661920, "ike"},
                                             {360007048479, "german"},
                                             {360017771039, "openvpn"},
                                             {360018401179, "debug data off"}};
    EXPECT_EQ(Zendesk("https://desk.test", Brand::hv, nullptr).customFields(*full), hvFull);

    // The ids differ from the other brand's except 31535969, which both use for the name. An unset
    // type is sent as "Feedback". Spanish has no supported language, so the detected code goes out
    // in upper case as "ES", where German above was sent as "german"; it is the only conditional
    // field, giving 11 entries.
    const std::vector<CustomField> qdBare = {{360006300537, "Halvane VPN"},
                                             {360006300517, "1.5.3"},
                                             {360006266078, "mac_os"},
                                             {360014265437, os},
                                             {360006300637, "Feedback"},
                                             {31535969, "unknown"},
                                             {360006266438, ""},
                                             {360006265698, "not logged in"},
                                             {360014265417, model},
                                             {360014205338, "ike"},
                                             {360019646579, "ES"}};
    EXPECT_EQ(Zendesk("https://desk.test", Brand::qd, nullptr).customFields(*bare), qdBare);

    auto anonymous = ticket("?");
    const auto fields = Zendesk("https://desk.test", Brand::hv, nullptr).customFields(*anonymous);
    // "?" yields no language, so just the fixed fields remain. ASSERT stops the test here on a
    // wrong size, before the indexing below could run past the end.
    ASSERT_EQ(fields.size(), 10u);
    EXPECT_EQ(fields[5].value, "unknown");
    EXPECT_EQ(fields[6].value, "not logged in");
    EXPECT_EQ(fields[7].value, "not logged in");
}

TEST_F(ZendeskFieldsTest, SubjectAndRequesterName) {
    auto t = ticket("?");
    Zendesk hv("https://desk.test", Brand::hv, nullptr), qd("https://desk.test", Brand::qd, nullptr);
    // An unset subject ends the text after the version, whereas an empty one still adds the
    // underscore.
    EXPECT_EQ(hv.subjectText(*t), "HV8_Live_1.5.3");
    t->subject = "";
    EXPECT_EQ(hv.subjectText(*t), "HV8_Live_1.5.3_");
    t->subject = "Connection drops";
    EXPECT_EQ(qd.subjectText(*t), "QD_Live_1.5.3_Connection drops");
    // The same Zendesk object now reports "unknown", which shows that the version is read at each
    // call and not stored at construction.
    BundleInfo::overrideMain(BundleInfo{"Halvane VPN", "id", "", ""});
    EXPECT_EQ(hv.subjectText(*t), "HV8_Live_unknown_Connection drops");
    // The body is compared as exact text, including key order. A missing comment is sent as an
    // empty body string instead of being left out, and the field id stays a number while its value
    // is a string.
    EXPECT_EQ(
        Zendesk::requestBody("n", "e@x.test", "s", std::nullopt, {{360018401179, "R1"}}),
        R"({"request":{"requester":{"name":"n","email":"e@x.test"},"subject":"s","comment":{"body":""},)"
        R"("custom_fields":[{"id":360018401179,"value":"R1"}]}})");
}

}  // namespace
}  // namespace hv::feedback
