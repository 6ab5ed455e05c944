/*
 * Connects log calls to their destinations and hands the memory copy back on request. setup()
 * builds the destinations once it has claimed gEnabledBy, a process-wide slot taken by
 * compare-and-swap. getLog() and writeLog() read the recorder made there, so on a logger without
 * one they give empty text.
 */
#include "log/OrvoLogger.h"

#include <atomic>
#include <system_error>

#include "log/DailyFileSink.h"
#include "log/LogDestination.h"
#include "log/LogScrubber.h"
#include "log/MemoryLogRecorder.h"
#include "platform/AtomicFile.h"
#include "platform/BundleInfo.h"
#include "platform/XdgPaths.h"

namespace hv::log {
namespace {
// Logging is enabled once per process; the logger that did it owns the destinations.
std::atomic<const OrvoLogger*> gEnabledBy{nullptr};

// Creates the folder when nothing exists at its path; false when it cannot.
bool ensureFolder(const std::filesystem::path& folder) {
    std::error_code ec;
    if (std::filesystem::exists(folder, ec)) return true;
    std::filesystem::create_directories(folder, ec);
    return !ec;
}
}  // namespace

OrvoLogger::OrvoLogger(std::optional<std::filesystem::path> logFolder)
    : logFolderOverride_(std::move(logFolder)) {}

OrvoLogger::~OrvoLogger() {
    for (const auto& destination : destinations_) removeSink(destination);
    destinations_.clear();
    if (recorder_) removeSink(recorder_);
    // The exchange fails unless this logger holds the slot, so destroying another logger leaves
    // the holder in place.
    const OrvoLogger* self = this;
    gEnabledBy.compare_exchange_strong(self, nullptr);
}

std::filesystem::path OrvoLogger::defaultLogFolder() {
    const auto& identifier = BundleInfo::main().identifier;
    return xdg::stateHome() / (identifier.empty() ? "HalvaneVPN" : identifier) / "Logs";
}

void OrvoLogger::setup(bool isEnabled, LogLevel minimumSeverity) {
    isEnabled_ = isEnabled;
    const OrvoLogger* none = nullptr;
    if (!isEnabled) {
        // Enabled without any destination: nothing is logged for the rest of the process.
        gEnabledBy.compare_exchange_strong(none, this);
        return;
    }
    const auto folder = logFolderOverride_.value_or(defaultLogFolder());
    const bool haveFolder = ensureFolder(folder);
    // Fails for this same logger too once it holds the slot, so a repeated set-up cannot add a
    // second recorder.
    if (!gEnabledBy.compare_exchange_strong(none, this)) return;

    recorder_ = std::make_shared<MemoryLogRecorder>(minimumSeverity);
    addSink(recorder_);
    if (haveFolder) {
        destinations_.push_back(
            std::make_shared<LogDestination>(std::make_shared<DailyFileSink>(folder), LogLevel::verbose));
    }
    for (const auto& destination : destinations_) addSink(destination);
}

std::string OrvoLogger::getLog() const {
    return recorder_ ? recorder_->newestFirst() : std::string();
}

void OrvoLogger::writeLog(const std::filesystem::path& fileUrl) const {
    // A non-zero error code converts to true, so the branch runs on failure.
    if (writeFileAtomically(fileUrl, recorder_ ? recorder_->oldestFirst() : std::string())) {
        HV_LOG_WARNING(obfuscateSensitiveData("createLogAction: could not create log"));
    }
}

bool OrvoLogger::flush(std::chrono::milliseconds timeout) const {
    bool delivered = true;
    // flush() stands left of && so that a destination is still flushed after an earlier one
    // returned false. Each gets the whole timeout; with no destinations the result is true.
    for (const auto& destination : destinations_) delivered = destination->flush(timeout) && delivered;
    return delivered;
}

}  // namespace hv::log
