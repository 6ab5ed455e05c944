#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

namespace hv::analytics {

// The attribution record the package installer may leave in the user's cache folder. Only decoded.
struct PkgInstallerData {
    std::optional<std::string> clickId;               // "click_id"
    std::optional<std::string> distinctId;            // "distinct_id"
    std::optional<std::int64_t> installationCounter;  // "installation_counter", a decimal text
    std::string installerVersion = "unknown";         // "installer"

    bool operator==(const PkgInstallerData&) const = default;

    // "click_id", "distinct_id", "installer": absent or null give none ("unknown" for the installer), another
    // type fails. "installation_counter" never fails: only a non-empty decimal text gives a number.
    static std::variant<PkgInstallerData, std::string> fromJson(const nlohmann::json& value);
};

// The installer's click-data file. The application only removes it at start-up; nothing reads it.
class PkgInstallerDataFile {
  public:
    // Inside the user's cache folder ($XDG_CACHE_HOME, else ~/.cache).
    static constexpr const char* defaultRelativePath = "com.halvanelabs.halvanemac/click.data";

    explicit PkgInstallerDataFile(std::string relativePath = defaultRelativePath,
                                  std::optional<std::filesystem::path> base = std::nullopt);

    const std::string& relativePath() const { return relativePath_; }
    std::filesystem::path path() const;
    bool fileExists() const;
    // Removes the file when it exists; a failure is logged ("error deleting pkg installer data: ...").
    void deleteFile() const;
    // The record, read and decoded on first use; none when the file is missing or not a record.
    const std::optional<PkgInstallerData>& data();

  private:
    std::optional<std::optional<PkgInstallerData>> data_;
    std::string relativePath_;
    std::optional<std::filesystem::path> base_;
};

// The installation-tracking objects the application keeps for the whole run. No operation of them is used;
// they carry what they were made with.
struct PKGInstallationCrumsDataSource {
    // "<bundle identifier>.PKGInstallationQueue", "com.halvanelabs.halvanemac" standing in for a bundle
    // without an identifier.
    std::string queueLabel;
    // The label is computed once per process.
    static std::shared_ptr<PKGInstallationCrumsDataSource> make();
    static std::string queueLabelFor(const std::string& bundleIdentifier);
};
struct PKGInstallMapper {};
struct AsyncDumpFile {
    std::shared_ptr<PKGInstallationCrumsDataSource> dataSource;
    std::shared_ptr<PKGInstallMapper> mapper;
};
struct SyncDumpFile {
    std::shared_ptr<PKGInstallationCrumsDataSource> dataSource;
    std::shared_ptr<PKGInstallMapper> mapper;
};
struct InstallationTracker {
    AsyncDumpFile asyncDumpFile;
    SyncDumpFile syncDumpFile;
    bool fileWasLoaded = false;

    // The crumbs data source, the asynchronous writer, the synchronous writer (each with a mapper of its
    // own, both over that data source), then the tracker.
    static InstallationTracker make();
};

}  // namespace hv::analytics
