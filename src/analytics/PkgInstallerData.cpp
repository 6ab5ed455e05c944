/*
 * Decodes the installer's JSON record, manages the file that holds it, and assembles the
 * installation-tracking objects around one data source. Decoding yields either a record or an
 * error text, and data() turns a failure into an empty optional. The file object works out its
 * path on each call but reads the content at most once.
 */
#include "analytics/PkgInstallerData.h"

#include <charconv>

#include "log/Log.h"
#include "platform/AtomicFile.h"
#include "platform/BundleInfo.h"
#include "platform/XdgPaths.h"

namespace hv::analytics {
namespace {

// Absent or null: none; text: the text; anything else: the decoding error.
std::variant<std::optional<std::string>, std::string> optionalText(const nlohmann::json& object,
                                                                   const char* key) {
    // The outer variant separates failure from success, and the inner optional separates no value
    // from a text, so callers cannot tell a missing key from a null one.
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::optional<std::string>();
    if (!it->is_string()) return std::string("\"") + key + "\" is not text";
    return std::optional<std::string>(it->get<std::string>());
}

}  // namespace

std::variant<PkgInstallerData, std::string> PkgInstallerData::fromJson(const nlohmann::json& value) {
    if (!value.is_object()) return std::string("not an object");
    PkgInstallerData data;
    auto clickId = optionalText(value, "click_id");
    // Matches the error alternative only; a decoded text sits inside the optional and is not found
    // here.
    if (auto* error = std::get_if<std::string>(&clickId)) return *error;
    data.clickId = std::get<0>(clickId);
    auto distinctId = optionalText(value, "distinct_id");
    if (auto* error = std::get_if<std::string>(&distinctId)) return *error;
    data.distinctId = std::get<0>(distinctId);
    if (const auto it = value.find("installation_counter"); it != value.end() && it->is_string()) {
        const auto& text = it->get_ref<const std::string&>();
        std::int64_t number = 0;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
        // The whole text must be consumed: "12" gives 12, while "12a", " 12" and "+12" leave the
        // counter empty, as does a number too large for 64 bits.
        if (!text.empty() && ec == std::errc() && end == text.data() + text.size())
            data.installationCounter = number;
    }
    auto installer = optionalText(value, "installer");
    if (auto* error = std::get_if<std::string>(&installer)) return *error;
    data.installerVersion = std::get<0>(installer).value_or("unknown");
    return data;
}

PkgInstallerDataFile::PkgInstallerDataFile(std::string relativePath,
                                           std::optional<std::filesystem::path> base)
    : relativePath_(std::move(relativePath)), base_(std::move(base)) {}

std::filesystem::path PkgInstallerDataFile::path() const {
    // An absolute relativePath_ would replace the base altogether, as the path operator does.
    return base_.value_or(xdg::cacheHome()) / relativePath_;
}

bool PkgInstallerDataFile::fileExists() const {
    std::error_code ec;
    // With an error code passed in, a failed check returns false instead of throwing.
    return std::filesystem::exists(path(), ec);
}

void PkgInstallerDataFile::deleteFile() const {
    const auto file = path();
    std::error_code ec;
    if (!std::filesystem::exists(file, ec)) return;
    // remove returns false without an error when the file vanished after the check above, hence
    // the separate "not removed" text.
    if (!std::filesystem::remove(file, ec) || ec) {
        HV_LOG_ERROR("error deleting pkg installer data: " +
                     (ec ? ec.message() : std::string("not removed")));
    }
}

const std::optional<PkgInstallerData>& PkgInstallerDataFile::data() {
    if (!data_) {
        // Filling the outer optional before the read records the attempt, so a missing or
        // malformed file is not read again on later calls.
        data_.emplace();
        std::string bytes;
        if (!readFile(path(), bytes)) {
            // With exceptions off, malformed JSON gives a discarded value, which is not an object,
            // so fromJson rejects it.
            const auto json = nlohmann::json::parse(bytes, nullptr, false);
            auto decoded = PkgInstallerData::fromJson(json);
            if (auto* record = std::get_if<PkgInstallerData>(&decoded)) *data_ = std::move(*record);
        }
    }
    return *data_;
}

std::string PKGInstallationCrumsDataSource::queueLabelFor(const std::string& bundleIdentifier) {
    return (bundleIdentifier.empty() ? std::string("com.halvanelabs.halvanemac") : bundleIdentifier) +
           ".PKGInstallationQueue";
}

std::shared_ptr<PKGInstallationCrumsDataSource> PKGInstallationCrumsDataSource::make() {
    static const std::string label = queueLabelFor(BundleInfo::main().identifier);
    // Each call makes a new data source; just the label is reused.
    return std::make_shared<PKGInstallationCrumsDataSource>(PKGInstallationCrumsDataSource{label});
}

InstallationTracker InstallationTracker::make() {
    auto dataSource = PKGInstallationCrumsDataSource::make();
    AsyncDumpFile asyncDumpFile{dataSource, std::make_shared<PKGInstallMapper>()};
    SyncDumpFile syncDumpFile{dataSource, std::make_shared<PKGInstallMapper>()};
    return InstallationTracker{std::move(asyncDumpFile), std::move(syncDumpFile), false};
}

}  // namespace hv::analytics
