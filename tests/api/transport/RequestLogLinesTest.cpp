// The request layer's log lines, at each level a destination may take, as the version of the request layer
// kept in RequestLogLines.txt wrote them: a change of the transport or of the logging path must not change
// what reaches the log.
#include <gmock/gmock.h>
#include <spdlog/sinks/base_sink.h>

#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>

#include "api/core/JsonReading.h"
#include "api/model/calls/AccountCalls.h"
#include "api/model/calls/LocationCalls.h"
#include "api/transport/EmulatorFixture.h"
#include "log/Log.h"
#include "log/LogDestination.h"
#include "log/LogLineFormatter.h"

namespace hv::test {
namespace {

using namespace hv::api;

// Takes the records of its level and above, as a destination of the application does. One that reads deferred
// records (as the memory log does) makes their texts only when read, after the requests are long gone.
class LevelSink final : public log::LogSink {
  public:
    LevelSink(log::LogLevel level, bool readsDeferred) : level_(level), readsDeferred_(readsDeferred) {}
    void record(const log::LogRecord& record) override {
        std::lock_guard lock(mutex_);
        records_.push_back(
            {record.level, std::string(record.function), std::string(record.message), record.deferred});
    }
    log::LogLevel minimumLevel() const override { return level_; }
    bool takesDeferred() const override { return readsDeferred_; }
    std::string text() const {
        std::lock_guard lock(mutex_);
        std::string text;
        for (const auto& kept : records_) {
            text += std::string(log::levelName(kept.level)) + " | " + kept.function + "\n" +
                    (kept.deferred ? kept.deferred->text() : kept.message) + "\n";
        }
        return text;
    }

  private:
    struct Kept {
        log::LogLevel level;
        std::string function;
        std::string message;
        std::shared_ptr<log::DeferredText> deferred;
    };
    const log::LogLevel level_;
    const bool readsDeferred_;
    mutable std::mutex mutex_;
    std::vector<Kept> records_;
};

// The same lines as the application's destinations deliver them, on their own thread (where the texts of
// the request layer's lines are made).
class DeliveredLines final : public spdlog::sinks::base_sink<std::mutex> {
  public:
    std::string text() {
        std::lock_guard lock(mutex_);
        return text_;
    }

  protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        log::LogLevel level = log::LogLevel::verbose;
        for (const auto candidate :
             {log::LogLevel::debug, log::LogLevel::info, log::LogLevel::warning, log::LogLevel::error}) {
            if (log::LogLineFormatter::toSpdlog(candidate) == msg.level) level = candidate;
        }
        text_ += std::string(log::levelName(level)) + " | " + msg.source.funcname + "\n" +
                 std::string(msg.payload.data(), msg.payload.size()) + "\n";
    }
    void flush_() override {}

  private:
    std::string text_;
};

class RequestLogLinesTest : public EmulatorFixture {
  protected:
    // A sign-in (a form with the password), a status call, a server list and a sign-out (the token in the
    // path).
    void exchange() {
        const std::optional<OAuthToken> token = signIn();
        ASSERT_TRUE(token);
        pipeline->setOAuthToken(token);
        tokens_.push_back(*token);

        bool status = false;
        pipeline->send(
            std::make_shared<StatusCallV1>(1, baseUrl(), [&](auto s, ApiResult) { status = s.has_value(); }));
        ASSERT_TRUE(runUntil([&] { return status; }));

        bool servers = false;
        pipeline->send(std::shared_ptr<ServersCallV1>(
            ServersCallV1::byCity(141, APIProtocol::wireguard, "Berlin", std::nullopt, std::nullopt,
                                  ServerJsonKind::short_, 1, baseUrl(), [&](auto r) { servers = r.ok(); })));
        ASSERT_TRUE(runUntil([&] { return servers; }));

        ASSERT_TRUE(signOut(token->token));
    }

    // What differs from run to run (the emulator's port, tokens, random ids, the machine's locale and
    // build) replaced by names in angle brackets.
    std::string normalized(std::string text) const {
        std::vector<std::pair<std::string, std::string>> volatileValues = {
            {emulator->hostAndPort(), "<host>"}};
        for (const auto& token : tokens_) {
            volatileValues.emplace_back(token.secret, "<secret>");
            volatileValues.emplace_back(token.token, "<token>");
        }
        for (const auto& [value, name] : volatileValues) {
            for (auto at = text.find(value); at != std::string::npos; at = text.find(value, at + name.size()))
                text.replace(at, value.size(), name);
        }
        static const std::regex query("([?&](?:rid|language|region|version)=)[^&\\s\"]*");
        static const std::regex json(R"re(("(?:rid|hid|language|region|version)":)"[^"]*")re");
        // The same inside the command line's quoted body.
        static const std::regex quoted(R"re((\\"(?:rid|hid|language|region|version)\\":\\")[^\\]*)re");
        text = std::regex_replace(text, query, "$1<*>");
        text = std::regex_replace(text, quoted, "$1<*>");
        return std::regex_replace(text, json, "$1\"<*>\"");
    }

    std::vector<OAuthToken> tokens_;
};

TEST_F(RequestLogLinesTest, EachLevelGetsTheLinesOnRecord) {
    std::ifstream file(HV_REQUEST_LOG_LINES);
    std::stringstream recorded;
    recorded << file.rdbuf();
    enum class Path { atTheCall, deferred, destination };
    for (const Path path : {Path::atTheCall, Path::deferred, Path::destination}) {
        SCOPED_TRACE(path == Path::destination ? "through a destination"
                     : path == Path::deferred  ? "made when read"
                                               : "taken at the call");
        std::string logged;
        for (const auto level : {log::LogLevel::verbose, log::LogLevel::debug, log::LogLevel::info}) {
            std::string text;
            if (path == Path::destination) {
                auto lines = std::make_shared<DeliveredLines>();
                auto destination = std::make_shared<log::LogDestination>(lines, level);
                log::addSink(destination);
                exchange();
                log::removeSink(destination);
                ASSERT_TRUE(destination->flush(std::chrono::seconds(5)));
                text = lines->text();
            } else {
                auto sink = std::make_shared<LevelSink>(level, path == Path::deferred);
                log::addSink(sink);
                exchange();
                log::removeSink(sink);
                text = sink->text();
            }
            logged += "== from " + std::string(log::levelName(level)) + " up\n" + text;
        }
        EXPECT_EQ(normalized(logged), recorded.str());
    }
}

}  // namespace
}  // namespace hv::test
