#pragma once

#include <spdlog/details/null_mutex.h>
#include <spdlog/sinks/base_sink.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>

namespace hv::log {

// One log file per local calendar day, named "yyyy-MM-dd.log", chosen by each record's own time stamp.
// Whenever a new day's file is begun, the folder is pruned: the files of that day and the two days before
// stay, every other file whose name does not begin with a dot is deleted. Lines reach the file at flush(),
// which the log destination calls after each batch it delivers, so a batch costs one write, not one a line.
// Runs on one delivery thread only.
class DailyFileSink final : public spdlog::sinks::base_sink<spdlog::details::null_mutex> {
  public:
    static constexpr int kDaysKept = 3;

    explicit DailyFileSink(std::filesystem::path folder);
    ~DailyFileSink() override;

  protected:
    void sink_it_(const spdlog::details::log_msg& msg) override;
    void flush_() override;

  private:
    void beginDay(std::time_t time);
    void prune(const std::tm& day);

    std::filesystem::path folder_;
    std::FILE* file_ = nullptr;
    // The local day of the open file, as [start, end) in seconds since the epoch.
    std::time_t dayStart_ = 0;
    std::time_t dayEnd_ = 0;
    std::string reportedFailure_;
};

}  // namespace hv::log
