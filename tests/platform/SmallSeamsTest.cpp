/*
 * Checks small helpers that read the environment or built-in values: locale parsing, XDG folders
 * and bundle info. Environment changes are made through scoped objects.
 */
#include <gtest/gtest.h>

#include "platform/BundleInfo.h"
#include "platform/Locale.h"
#include "platform/XdgPaths.h"
#include "support/TempDir.h"

using hv::LocaleInfo;

// Encoding and modifier are dropped and the region is put in upper case, so "pt_br" gives "BR".
// Names that are no language code, such as "C" or "x1_!!", fall back to "en" without a region.
TEST(Locale, ParsesPosixLocaleNames) {
    struct Row {
        const char* name;
        const char* language;
        std::optional<std::string> region;
    } rows[] = {
        {"en_US.UTF-8", "en", "US"}, {"de_AT.UTF-8@euro", "de", "AT"}, {"fr", "fr", std::nullopt},
        {"C", "en", std::nullopt},   {"POSIX", "en", std::nullopt},    {"", "en", std::nullopt},
        {"pt_br", "pt", "BR"},       {"C.UTF-8", "en", std::nullopt},  {"x1_!!", "en", std::nullopt},
    };
    for (const auto& row : rows) {
        const auto info = LocaleInfo::parse(row.name);
        EXPECT_EQ(info.languageCode, row.language) << row.name;
        EXPECT_EQ(info.regionCode, row.region) << row.name;
    }
}

TEST(Locale, LcAllWinsOverLang) {
    hv::test::ScopedEnv lang("LANG", "en_GB.UTF-8");
    hv::test::ScopedEnv all("LC_ALL", "sv_SE.UTF-8");
    EXPECT_EQ(LocaleInfo::current().identifier(), "sv_SE");
}

TEST(XdgPaths, FollowTheEnvironmentAndIgnoreRelativeValues) {
    hv::test::ScopedEnv home("HOME", "/home/someone");
    hv::test::ScopedEnv config("XDG_CONFIG_HOME", "/tmp/cfg");
    // A relative path is ignored, so the state folder falls back to the one below HOME.
    hv::test::ScopedEnv state("XDG_STATE_HOME", "relative/state");
    EXPECT_EQ(hv::xdg::appConfigDir(), "/tmp/cfg/com.halvanelabs.halvanemac");
    EXPECT_EQ(hv::xdg::stateHome(), "/home/someone/.local/state");
}

TEST(BundleInfo, BuiltValuesCanBeOverridden) {
    EXPECT_EQ(hv::BundleInfo::main().identifier, "com.halvanelabs.halvanemac");
    hv::BundleInfo::overrideMain(hv::BundleInfo{"Other", "", "9.9", "99"});
    EXPECT_EQ(hv::BundleInfo::main().shortVersion, "9.9");
    // The override holds for the whole process, so it has to be cleared; nullopt brings the built
    // values back.
    hv::BundleInfo::overrideMain(std::nullopt);
    EXPECT_EQ(hv::BundleInfo::main().name, "Halvane VPN");
}
