/*
 * Sorts log records into files by the local day their time stamp falls on. A record inside the
 * cached day bounds goes straight to the open file; otherwise beginDay() closes that file,
 * recomputes the bounds, opens the right one and prunes the folder. A failed open leaves no file,
 * so the record is dropped and the next one tries again.
 */
#include "log/DailyFileSink.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <set>
#include <system_error>

#include "log/LogLineFormatter.h"

namespace hv::log {
namespace {
std::string dayFileName(const std::tm& day) {
    char name[32];
    const auto length = std::strftime(name, sizeof name, "%Y-%m-%d.log", &day);
    return std::string(name, length);
}

// Local midnight of the day `daysAfter` days after `day` (negative: before); mktime normalises the date.
std::tm shiftedDay(const std::tm& day, int daysAfter, std::time_t* midnight = nullptr) {
    std::tm shifted = day;
    shifted.tm_mday += daysAfter;
    shifted.tm_hour = shifted.tm_min = shifted.tm_sec = 0;
    // Lets mktime work out daylight saving for the target date; a flag carried over from another
    // day could put midnight an hour off.
    shifted.tm_isdst = -1;
    const std::time_t t = std::mktime(&shifted);
    if (midnight) *midnight = t;
    return shifted;
}
}  // namespace

DailyFileSink::DailyFileSink(std::filesystem::path folder)
    : base_sink(std::make_unique<LogLineFormatter>()), folder_(std::move(folder)) {}

DailyFileSink::~DailyFileSink() {
    if (file_) std::fclose(file_);
}

void DailyFileSink::sink_it_(const spdlog::details::log_msg& msg) {
    const std::time_t time = std::chrono::system_clock::to_time_t(msg.time);
    // The end is exclusive: a record stamped exactly midnight belongs to the new day.
    if (!file_ || time < dayStart_ || time >= dayEnd_) beginDay(time);
    if (!file_) return;
    spdlog::memory_buf_t formatted;
    formatter_->format(msg, formatted);
    std::fwrite(formatted.data(), 1, formatted.size(), file_);
}

void DailyFileSink::flush_() {
    if (file_) std::fflush(file_);
}

void DailyFileSink::beginDay(std::time_t time) {
    if (file_) {
        std::fclose(file_);
        file_ = nullptr;
    }
    std::tm local{};
    ::localtime_r(&time, &local);
    const std::tm day = shiftedDay(local, 0, &dayStart_);
    shiftedDay(local, 1, &dayEnd_);

    const auto path = folder_ / dayFileName(day);
    // Appending continues the day's file after a restart; "e" keeps the descriptor out of executed
    // child processes.
    file_ = std::fopen(path.c_str(), "ae");
    if (!file_) {
        // Said once per file name: the failure repeats for every line until the folder is usable again.
        if (reportedFailure_ != path.string()) {
            std::fprintf(stderr, "Log file %s could not be opened: %s\n", path.c_str(), std::strerror(errno));
            reportedFailure_ = path.string();
        }
        return;
    }
    // A later failure on the same file is then reported again.
    reportedFailure_.clear();
    prune(day);
}

void DailyFileSink::prune(const std::tm& day) {
    std::set<std::string> kept;
    // For 2024-03-01 this keeps 03-01, 02-29 and 02-28.
    for (int i = 0; i < kDaysKept; ++i) kept.insert(dayFileName(shiftedDay(day, -i)));
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.empty() || name.front() == '.' || kept.count(name)) continue;
        std::error_code ignored;
        if (it->is_directory(ignored)) continue;
        // A file that cannot be removed is skipped and met again at the next prune.
        std::filesystem::remove(it->path(), ignored);
    }
}

}  // namespace hv::log
