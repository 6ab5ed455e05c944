// The installer's click-data record and file.
#include <gtest/gtest.h>

#include <fstream>

#include "analytics/PkgInstallerData.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

namespace hv::analytics {
namespace {

// Checks how the installer's JSON record is decoded, how its file is found, read and deleted, and
// how the tracking objects built on it are wired. Decoding gives a variant that holds either the
// record or an error string, and the table fixes which inputs lead to which. The file test works
// in a temporary directory and goes through the states missing, present and deleted.
TEST(PkgInstallerDataTest, DecodingTable) {
    struct Row {
        const char* name;
        const char* json;
        std::optional<PkgInstallerData> expected;  // none: the decoding fails
    };
    // The counter is expected as text: "3" gives 3, while the number 3 or the text "3a" leaves it
    // unset and decoding still succeeds. A click id or installer of the wrong type fails the whole
    // record, but null counts as absent.
    const std::vector<Row> table = {
        {"all present", R"({"click_id":"c","distinct_id":"d","installation_counter":"3","installer":"2.1"})",
         PkgInstallerData{"c", "d", 3, "2.1"}},
        {"counter as a number", R"({"installation_counter":3})",
         PkgInstallerData{std::nullopt, std::nullopt, std::nullopt, "unknown"}},
        {"counter empty", R"({"installation_counter":""})", PkgInstallerData{}},
        {"counter not numeric", R"({"installation_counter":"3a"})", PkgInstallerData{}},
        {"nulls", R"({"click_id":null,"installer":null})", PkgInstallerData{}},
        {"click id a number", R"({"click_id":5})", std::nullopt},
        {"installer a Boolean", R"({"installer":true})", std::nullopt},
        {"not an object", R"([1])", std::nullopt},
    };
    for (const auto& row : table) {
        auto decoded = PkgInstallerData::fromJson(nlohmann::json::parse(row.json));
        if (row.expected) {
            // Stops the test on the wrong alternative, because std::get below would throw.
            ASSERT_TRUE(std::holds_alternative<PkgInstallerData>(decoded)) << row.name;
            EXPECT_EQ(std::get<PkgInstallerData>(decoded), *row.expected) << row.name;
        } else {
            EXPECT_TRUE(std::holds_alternative<std::string>(decoded)) << row.name;
        }
    }
}

TEST(PkgInstallerDataTest, FileIsRemovedWhenPresentAndAMissingFileIsNoError) {
    hv::test::TempDir dir;
    hv::test::LogCapture log;
    PkgInstallerDataFile file(PkgInstallerDataFile::defaultRelativePath, dir.path());
    EXPECT_FALSE(file.fileExists());
    file.deleteFile();
    EXPECT_TRUE(log.lines().empty());

    // An output stream does not create missing directories, so the parent has to exist before the
    // file is written.
    std::filesystem::create_directories(file.path().parent_path());
    // The temporary stream closes at the end of this statement, so the text is on disk before
    // data() reads it.
    std::ofstream(file.path()) << R"({"click_id":"c","installer":"1"})";
    EXPECT_TRUE(file.fileExists());
    ASSERT_TRUE(file.data());
    EXPECT_EQ(file.data()->clickId, "c");
    file.deleteFile();
    EXPECT_FALSE(file.fileExists());
}

TEST(PkgInstallerDataTest, InstallationTrackingObjects) {
    EXPECT_EQ(PKGInstallationCrumsDataSource::queueLabelFor(""),
              "com.halvanelabs.halvanemac.PKGInstallationQueue");
    EXPECT_EQ(PKGInstallationCrumsDataSource::queueLabelFor("org.example"),
              "org.example.PKGInstallationQueue");
    const auto tracker = InstallationTracker::make();
    EXPECT_EQ(tracker.asyncDumpFile.dataSource, tracker.syncDumpFile.dataSource) << "one shared data source";
    EXPECT_NE(tracker.asyncDumpFile.mapper, tracker.syncDumpFile.mapper) << "a mapper each";
    // Building the tracker does not mark the file as loaded.
    EXPECT_FALSE(tracker.fileWasLoaded);
}

}  // namespace
}  // namespace hv::analytics
