/*
 * Checks the text that goes into a debug report: section titles, the assembled report body and the
 * version strings read from the bundle. Titles work in both directions, since a group gives its
 * title and that title leads back to the group. makeReportText puts each title behind a /TEV_PART/
 * marker, so a single changed letter alters the report format. The expected texts are spelled out
 * as literals, which makes such a change fail here.
 */
#include "feedback/ReportText.h"

#include <gtest/gtest.h>

#include "feedback/AppVersionProvider.h"

namespace hv::feedback {
namespace {

TEST(ReportTextTest, TitlesAreTheReportMarkersAndOnlyAnExactTitleNamesASection) {
    EXPECT_EQ(title(DebugDataGroup::osVersion, "api.test"), "OS Version");
    EXPECT_EQ(title(DebugDataGroup::swVersion, "api.test"), "sw_vers");
    EXPECT_EQ(title(DebugDataGroup::networksDevices, "api.test"), "ifconfig");
    EXPECT_EQ(title(DebugDataGroup::routingTable, "api.test"), "Routes (netstat -rn)");
    EXPECT_EQ(title(DebugDataGroup::dnsTest, "api.test"), "DNS test (dig api.test)");
    EXPECT_EQ(title(DebugDataGroup::pingApi, "api.test"),
              "Ping API (curl -vvv https://api.test/hv/status/ping)");
    EXPECT_EQ(title(DebugDataGroup::vpnConfig, "api.test"), "VPN config (scutil --nc list)");
    EXPECT_EQ(title(DebugDataGroup::appLog, "api.test"), "App.log");
    // No host is passed, so the DNS and ping titles carry the default one, and the lookup has to
    // recognise them in that form.
    for (DebugDataGroup group : kAllDebugDataGroups) EXPECT_EQ(debugDataGroup(title(group)), group);
    // The lookup is case-sensitive and yields nullopt for a near miss; it does not fall back to a
    // similar title.
    EXPECT_EQ(debugDataGroup("os version"), std::nullopt);
    EXPECT_EQ(debugDataGroup("App.Log"), std::nullopt);
    EXPECT_EQ(brand("HV8"), Brand::hv);
    EXPECT_EQ(brand("QD"), Brand::qd);
    EXPECT_EQ(brand("qd"), std::nullopt);
}

TEST(ReportTextTest, OneMarkedSectionPerEnabledSectionWithData) {
    using G = DebugDataGroup;
    // Experiments is present with an empty text, while dnsTest has no entry at all. The cases
    // below depend on that difference: the first still gets a marker, the second gets none.
    const std::map<G, std::string> data = {
        {G::osVersion, "Linux Debian 12"}, {G::appLog, "line one\n"}, {G::experiments, ""}};
    struct Case {
        const char* name;
        std::set<G> sections;
        std::map<G, std::string> data;
        std::string expected;
    };
    // A section is marker, title, line feed, text, then two line feeds. A text that already ends
    // in a line feed therefore ends in three, and an empty text leaves three directly after the
    // title.
    const Case cases[] = {
        {"one section alone", {G::osVersion}, data, "/TEV_PART/OS Version\nLinux Debian 12\n\n"},
        {"a text ending in a line feed gets two more",
         {G::appLog},
         data,
         "/TEV_PART/App.log\nline one\n\n\n"},
        {"an empty text keeps its marker", {G::experiments}, data, "/TEV_PART/Experiments\n\n\n"},
        {"enabled without data leaves no marker",
         {G::dnsTest, G::osVersion},
         data,
         "/TEV_PART/OS Version\nLinux Debian 12\n\n"},
        {"report order",
         {G::appLog, G::osVersion},
         data,
         "/TEV_PART/OS Version\nLinux Debian 12\n\n/TEV_PART/App.log\nline one\n\n\n"},
        {"nothing enabled", {}, data, ""},
        {"no data", {G::osVersion}, {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(makeReportText(c.sections, c.data, "api.test"), c.expected);
    }
}

TEST(ReportTextTest, VersionTextsFromTheBundle) {
    struct Case {
        const char* name;
        BundleInfo bundle;
        std::string withBuild;
        std::string formatted;
    };
    // The display name appears only when a build number exists: without one the formatted text is
    // the bare version. A missing short version gives "unknown" even though build 213 is set, and
    // an empty name still leaves the " - " separator.
    const Case cases[] = {
        {"all keys", {"Halvane VPN", "id", "1.5.3", "213"}, "1.5.3 (213)", "Halvane VPN - 1.5.3 (213)"},
        {"no build", {"Halvane VPN", "id", "1.5.3", ""}, "1.5.3", "1.5.3"},
        {"no short version", {"Halvane VPN", "id", "", "213"}, "unknown", "unknown"},
        {"no display name", {"", "id", "1.5.3", "213"}, "1.5.3 (213)", " - 1.5.3 (213)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AppVersionAndBuildNumberUseCase::format(c.bundle), c.withBuild);
        EXPECT_EQ(FormattedAppVersionUseCase::format(c.bundle), c.formatted);
    }
}

}  // namespace
}  // namespace hv::feedback
