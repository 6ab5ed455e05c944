/*
 * Checks the logger from the call that writes a line to the two places it lands: the memory log,
 * read back through getLog and writeLog, and a text file for each local day. Most tests build a
 * logger on a temporary folder, call setup, write through the process-wide hv::log functions and
 * flush before reading, because other threads deliver the lines. Fixed stamps (clock, zone and
 * thread id) make whole lines comparable byte for byte. The first setup decides what is recorded,
 * and two tests call it again to show that. The threading test uses real stamps, and the last one
 * drives the memory recorder alone.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "FixedLogStamps.h"
#include "log/Log.h"
#include "log/LogScrubber.h"
#include "log/MemoryLogRecorder.h"
#include "log/OrvoLogger.h"
#include "platform/BundleInfo.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

using hv::log::LogLevel;
using hv::log::OrvoLogger;
using hv::test::FixedLogStamps;
using hv::test::TempDir;
using namespace std::chrono_literals;

namespace {
// Binary mode keeps carriage returns and line feeds as stored, which the byte-for-byte comparison
// relies on. A file that cannot be opened gives an empty string, so a missing log shows up as a
// failed content check.
std::string readText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Lists direct entries only, folders included. The set makes the comparison independent of the
// order in which the directory is read.
std::set<std::string> namesIn(const std::filesystem::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.insert(entry.path().filename());
    return names;
}

// A final line feed adds no extra empty line: "a\nb\n" gives two lines, so the size equals the
// number of records that end with a line feed. Carriage returns stay in the text.
std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Names no logger: the line goes to whichever one is recording for the process. The default place
// prints as store:126, since only the last part of the path is kept.
void logFrom(LogLevel level, const std::string& message, const char* file = "/home/dev/src/foundation/store",
             int line = 126) {
    hv::log::write(level, message, "void Store::save()", file, line);
}
}  // namespace

// The fixed stamps are in place before a test body builds its logger, and both members outlive
// that logger, because the body's locals are destroyed before the fixture.
class OrvoLoggerTest : public ::testing::Test {
  protected:
    FixedLogStamps stamps;
    TempDir folder;
};

TEST_F(OrvoLoggerTest, LinesMatchTheFormatByteForByte) {
    OrvoLogger logger(folder.path());
    logger.setup(true, LogLevel::verbose);
    // The expected lines share this stamp. After it the level is padded to seven characters, the
    // width of "Verbose" and "Warning", and the thread id to eight hex digits, so 1A2B becomes
    // 00001A2B.
    const std::string stamp = "2024-05-01 14:03:07.042 +02:00";
    const struct Row {
        const char* name;
        LogLevel level;
        std::string message;
        const char* file;
        std::string expected;
    } rows[] = {
        {"error on thread 1A2B", LogLevel::error, "message", "/home/dev/src/foundation/store",
         stamp + " | Error   | 00001A2B | store:126 - message\n"},
        {"verbose", LogLevel::verbose, "v", "store", stamp + " | Verbose | 00001A2B | store:126 - v\n"},
        {"debug", LogLevel::debug, "d", "store", stamp + " | Debug   | 00001A2B | store:126 - d\n"},
        {"info", LogLevel::info, "i", "store", stamp + " | Info    | 00001A2B | store:126 - i\n"},
        {"warning", LogLevel::warning, "w", "store", stamp + " | Warning | 00001A2B | store:126 - w\n"},
        {"text ending with a line feed gets no second one", LogLevel::info, "ends\n", "store",
         stamp + " | Info    | 00001A2B | store:126 - ends\n"},
        {"text ending with a carriage return gets no line feed", LogLevel::info, "cr\r", "store",
         stamp + " | Info    | 00001A2B | store:126 - cr\r"},
        {"empty text", LogLevel::info, "", "store", stamp + " | Info    | 00001A2B | store:126 - \n"},
        {"path without a component", LogLevel::info, "x", "",
         stamp + " | Info    | 00001A2B | redacted:126 - x\n"},
    };
    // Collects the rows in writing order, because the file runs oldest first while the memory log
    // runs newest first.
    std::string expectedFile;
    for (const auto& row : rows) {
        logFrom(row.level, row.message, row.file);
        ASSERT_TRUE(logger.flush());
        // The memory log lists the newest line first.
        const auto log = logger.getLog();
        // Cutting at the expected length compares the newest entry alone. Splitting into lines
        // would not do: the entry that ends with a carriage return has no line feed, so the older
        // entry follows it directly.
        EXPECT_EQ(log.substr(0, row.expected.size()), row.expected) << row.name;
        expectedFile += row.expected;
    }
    EXPECT_EQ(readText(folder / "2024-05-01.log"), expectedFile);
}

// The macro and __LINE__ share one source line, so "line" is the number the macro recorded.
// Splitting them, by hand or by the formatter, would make the expected text wrong by one.
TEST_F(OrvoLoggerTest, LogMacrosCarryTheFileNameAndLine) {
    OrvoLogger logger(folder.path());
    logger.setup(true, LogLevel::debug);
    // clang-format off
    HV_LOG_INFO("from the macro"); const int line = __LINE__;
    // clang-format on
    ASSERT_TRUE(logger.flush());
    EXPECT_EQ(logger.getLog(), "2024-05-01 14:03:07.042 +02:00 | Info    | 00001A2B | OrvoLoggerTest.cpp:" +
                                   std::to_string(line) + " - from the macro\n");
}

// Of 0x123456789ABCDEF0 the low 32 bits are 9ABCDEF0. A POSIX zone string counts westwards, so
// "HVT+3:30" lies 3:30 behind UTC: the fixed instant, 14:03 at +02:00 or 12:03 UTC, prints as
// 08:33 with -03:30.
TEST(OrvoLoggerStamps, ThreadIdKeepsItsLow32BitsAndOffsetsBehindUtcAreNegative) {
    FixedLogStamps stamps(0x123456789ABCDEF0, "HVT+3:30");
    TempDir folder;
    OrvoLogger logger(folder.path());
    logger.setup(true, LogLevel::debug);
    logFrom(LogLevel::info, "x");
    ASSERT_TRUE(logger.flush());
    EXPECT_EQ(logger.getLog(), "2024-05-01 08:33:07.042 -03:30 | Info    | 9ABCDEF0 | store:126 - x\n");
}

TEST_F(OrvoLoggerTest, DayFilesRotateAndOldOnesArePruned) {
    for (const char* name : {"2024-04-25.log", "2024-04-29.log", "2024-04-30.log", "notes.txt", ".keep"}) {
        std::ofstream(folder / name) << "old\n";
    }
    // Gives the pruning a folder to meet beside the plain files. Both expected sets still hold it
    // and ".keep", while "notes.txt" is gone after the first line.
    std::filesystem::create_directory(folder / "archive");
    OrvoLogger logger(folder.path());
    logger.setup(true, LogLevel::debug);

    // The first line creates the day's file and triggers the pruning: of the three older day files
    // only the two newest stay, which makes three with the new one.
    logFrom(LogLevel::info, "first day");
    ASSERT_TRUE(logger.flush());
    EXPECT_EQ(namesIn(folder.path()), (std::set<std::string>{".keep", "2024-04-29.log", "2024-04-30.log",
                                                             "2024-05-01.log", "archive"}));

    // 23:59:59.999 local time still belongs to the first day; a millisecond later the next file begins.
    stamps.clock().setWall(hv::WallTime(std::chrono::milliseconds(1714600799999)));
    logFrom(LogLevel::info, "last moment");
    // The clock now stands at 1714600800000 ms, which is 22:00:00.000 UTC and midnight at +02:00,
    // so the files follow the local day and not the UTC day.
    stamps.clock().advance(1ms);
    logFrom(LogLevel::info, "second day");
    ASSERT_TRUE(logger.flush());
    // The new day's file pushes out the oldest of the three that were left.
    EXPECT_EQ(namesIn(folder.path()), (std::set<std::string>{".keep", "2024-04-30.log", "2024-05-01.log",
                                                             "2024-05-02.log", "archive"}));
    // No flush stands between the writes on either side of midnight, so "last moment" may still be
    // queued when the clock moves. It must land in the file of the time it was written.
    EXPECT_THAT(splitLines(readText(folder / "2024-05-01.log")),
                ::testing::ElementsAre(::testing::EndsWith("first day"), ::testing::EndsWith("last moment")));
    EXPECT_EQ(readText(folder / "2024-05-02.log"),
              "2024-05-02 00:00:00.000 +02:00 | Info    | 00001A2B | store:126 - second day\n");
    EXPECT_EQ(readText(folder / "2024-04-30.log"), "old\n");
}

// The level given to setup limits the memory log only: with debug, the verbose line is missing
// there but still reaches the day's file.
TEST_F(OrvoLoggerTest, MemoryLogTakesVerboseLinesOnlyWhenAskedAtTheFirstSetup) {
    OrvoLogger logger(folder.path());
    logger.setup(true, LogLevel::debug);
    // A later set-up (the verbose switch) changes nothing until the next launch.
    logger.setup(true, LogLevel::verbose);
    logFrom(LogLevel::verbose, "verbose line");
    logFrom(LogLevel::debug, "debug line");
    ASSERT_TRUE(logger.flush());
    EXPECT_THAT(logger.getLog(), ::testing::Not(::testing::HasSubstr("verbose line")));
    EXPECT_THAT(logger.getLog(), ::testing::HasSubstr("debug line"));
    EXPECT_THAT(readText(folder / "2024-05-01.log"), ::testing::HasSubstr("verbose line"));

    // A second logger in the same process cannot enable logging again.
    TempDir otherFolder;
    OrvoLogger other(otherFolder.path());
    other.setup(true, LogLevel::verbose);
    // Written without naming a logger, so it shows which of the two is recording: the one that was
    // set up first.
    logFrom(LogLevel::info, "after the second set-up");
    ASSERT_TRUE(logger.flush());
    EXPECT_EQ(other.getLog(), "");
    EXPECT_THAT(logger.getLog(), ::testing::HasSubstr("after the second set-up"));
}

TEST_F(OrvoLoggerTest, VerboseMemoryLogTakesEveryLevel) {
    OrvoLogger logger(folder.path());
    logger.setup(true, LogLevel::verbose);
    logFrom(LogLevel::verbose, "verbose line");
    ASSERT_TRUE(logger.flush());
    EXPECT_THAT(logger.getLog(), ::testing::HasSubstr("verbose line"));
}

TEST_F(OrvoLoggerTest, MemoryLogKeepsTheLast10000Lines) {
    OrvoLogger logger(folder.path());
    logger.setup(true, LogLevel::debug);
    for (int i = 1; i <= 10001; ++i) {
        logFrom(LogLevel::info, "line " + std::to_string(i));
        // Let the delivery threads keep up: a burst beyond their queues would give up lines.
        if (i % 1000 == 0) {
            ASSERT_TRUE(logger.flush());
        }
    }
    ASSERT_TRUE(logger.flush());

    const auto lines = splitLines(logger.getLog());
    ASSERT_EQ(lines.size(), 10000u);
    EXPECT_THAT(lines.front(), ::testing::EndsWith(" - line 10001"));
    EXPECT_THAT(lines.back(), ::testing::EndsWith(" - line 2"));
    EXPECT_EQ(splitLines(readText(folder / "2024-05-01.log")).size(), 10001u);

    const auto saved = folder / "saved" / "Halvane-20240501-1403.txt";
    logger.writeLog(saved);
    const auto savedLines = splitLines(readText(saved));
    ASSERT_EQ(savedLines.size(), 10000u);
    EXPECT_THAT(savedLines.front(), ::testing::EndsWith(" - line 2"));
    EXPECT_THAT(savedLines.back(), ::testing::EndsWith(" - line 10001"));
}

// Runs without a setup call: writeLog still has to leave a file behind, of zero bytes, rather than
// skip the write.
TEST_F(OrvoLoggerTest, WriteLogOfAnEmptyLogWritesAnEmptyFile) {
    OrvoLogger logger(folder.path());
    const auto saved = folder / "empty.txt";
    logger.writeLog(saved);
    ASSERT_TRUE(std::filesystem::exists(saved));
    EXPECT_EQ(std::filesystem::file_size(saved), 0u);
    EXPECT_EQ(logger.getLog(), "");
}

// A plain file stands where the target's folder would have to be, so the write cannot succeed. The
// failure comes back as a line in the same log, which is why a flush is needed before reading it.
TEST_F(OrvoLoggerTest, WriteLogFailureIsLoggedAsAWarning) {
    OrvoLogger logger(folder.path());
    logger.setup(true, LogLevel::debug);
    std::ofstream(folder / "plain-file") << "x";
    logger.writeLog(folder / "plain-file" / "log.txt");
    ASSERT_TRUE(logger.flush());
    EXPECT_THAT(logger.getLog(), ::testing::HasSubstr(" | Warning | 00001A2B | OrvoLogger.cpp:"));
    EXPECT_THAT(logger.getLog(), ::testing::EndsWith(" - createLogAction: could not create log\n"));
}

// The first setup settles recording, so a later one with true brings nothing back. isEnabled does
// follow the latest call, so its true here does not mean that lines are being recorded.
TEST_F(OrvoLoggerTest, DisabledLoggingRecordsNothingForTheRestOfTheProcess) {
    OrvoLogger logger(folder.path());
    logger.setup(false, LogLevel::verbose);
    EXPECT_FALSE(logger.isEnabled());
    logger.setup(true, LogLevel::verbose);
    EXPECT_TRUE(logger.isEnabled());
    logFrom(LogLevel::error, "dropped");
    ASSERT_TRUE(logger.flush());
    EXPECT_EQ(logger.getLog(), "");
    EXPECT_FALSE(std::filesystem::exists(folder / "2024-05-01.log"));
}

TEST_F(OrvoLoggerTest, LogFolderFollowsTheStateHomeAndTheBundleIdentifier) {
    hv::test::ScopedEnv state("XDG_STATE_HOME", folder.path().string());
    EXPECT_EQ(OrvoLogger::defaultLogFolder(), folder / "com.halvanelabs.halvanemac" / "Logs");

    // With this bundle info the folder takes the bundle's name, its space removed, instead of the
    // identifier checked above.
    hv::BundleInfo::overrideMain(hv::BundleInfo{"Halvane VPN", "", "1.5.3", "1"});
    {
        // The logger lives in its own block so that it is gone before the override is lifted and
        // the file is read.
        OrvoLogger logger;
        logger.setup(true, LogLevel::debug);
        logFrom(LogLevel::info, "into the default folder");
        ASSERT_TRUE(logger.flush());
    }
    hv::BundleInfo::overrideMain(std::nullopt);
    EXPECT_THAT(readText(folder / "HalvaneVPN" / "Logs" / "2024-05-01.log"),
                ::testing::HasSubstr("into the default folder"));
}

// The log folder would lie below a plain file and cannot be created. Setup, writing and flush must
// still succeed, with the memory log as the only record.
TEST_F(OrvoLoggerTest, WithoutAUsableFolderOnlyTheMemoryLogRecords) {
    std::ofstream(folder / "plain-file") << "x";
    OrvoLogger logger(folder / "plain-file" / "Logs");
    logger.setup(true, LogLevel::debug);
    logFrom(LogLevel::info, "memory only");
    ASSERT_TRUE(logger.flush());
    EXPECT_THAT(logger.getLog(), ::testing::HasSubstr("memory only"));
}

TEST_F(OrvoLoggerTest, ADeferredTextIsMadeOnceInItsPlaceAndOnlyWhenTheMemoryLogIsRead) {
    hv::log::addMaskedSecret("memory-secret-0815");
    std::ofstream(folder / "plain-file") << "x";
    OrvoLogger logger(folder / "plain-file" / "Logs");  // no log files: only the reader makes the text
    logger.setup(true, LogLevel::debug);
    std::atomic<int> made{0};
    logFrom(LogLevel::info, "before");
    // The callable returns the secret in clear, so the masking has to run on the text it makes,
    // not only on text passed in directly.
    hv::log::writeDeferred(
        LogLevel::info,
        [&] {
            ++made;
            return std::string("token memory-secret-0815 sent");
        },
        "void f()", "/src/x.cpp", 2);
    logFrom(LogLevel::info, "after");
    // The line already holds its place between "before" and "after", but its text has not been
    // made.
    EXPECT_EQ(made, 0);

    const auto lines = splitLines(logger.getLog());
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1],
              "2024-05-01 14:03:07.042 +02:00 | Info    | 00001A2B | x.cpp:2 - token OBFUSCATED sent");
    EXPECT_THAT(lines[0], ::testing::EndsWith(" - after"));
    EXPECT_THAT(lines[2], ::testing::EndsWith(" - before"));
    // Two further reads give the same text without another call, so the text made by the first
    // read is kept.
    EXPECT_EQ(logger.getLog(), logger.getLog());
    EXPECT_EQ(made, 1);
}

TEST_F(OrvoLoggerTest, RegisteredSecretsNeverReachTheFile) {
    hv::log::addMaskedSecret("9a2e64c1-test-only-token");
    OrvoLogger logger(folder.path());
    logger.setup(true, LogLevel::debug);
    HV_LOG_INFO("token 9a2e64c1-test-only-token in use");
    ASSERT_TRUE(logger.flush());
    const auto file = readText(folder / "2024-05-01.log");
    EXPECT_THAT(file, ::testing::HasSubstr("token OBFUSCATED in use"));
    // Looks for the first part of the token alone, so a partly masked token fails as well.
    EXPECT_THAT(file, ::testing::Not(::testing::HasSubstr("9a2e64c1")));
}

// Four writers log 500 lines each while a reader keeps fetching the log. Each text ends with
// "end", so a line caught half written would fail the reader's check.
TEST(OrvoLoggerThreads, LinesFromManyThreadsArriveWholeWhileTheLogIsRead) {
    TempDir folder;
    OrvoLogger logger(folder.path());
    logger.setup(true, LogLevel::debug);
    std::atomic<bool> writing{true};
    std::thread reader([&] {
        while (writing) {
            for (const auto& line : splitLines(logger.getLog()))
                ASSERT_THAT(line, ::testing::EndsWith("end"));
        }
    });
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t) {
        writers.emplace_back([t] {
            for (int i = 0; i < 500; ++i)
                HV_LOG_INFO("thread " + std::to_string(t) + " line " + std::to_string(i) + " end");
        });
    }
    for (auto& writer : writers) writer.join();
    // The reader is stopped only after this flush, so its reads overlap the whole delivery.
    ASSERT_TRUE(logger.flush());
    writing = false;
    reader.join();

    const std::regex format(
        R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} [+-]\d\d:\d\d \| Info    \| [0-9A-F]{8} \| OrvoLoggerTest\.cpp:\d+ - thread \d line \d+ end)");
    const auto lines = splitLines(logger.getLog());
    EXPECT_EQ(lines.size(), 2000u);
    for (const auto& line : lines) ASSERT_TRUE(std::regex_match(line, format)) << line;
    std::size_t fileLines = 0;  // in two files when the test runs across midnight
    for (const auto& name : namesIn(folder.path())) fileLines += splitLines(readText(folder / name)).size();
    EXPECT_EQ(fileLines, 2000u);
}

// Once full, the memory log keeps the most recent records: each new one takes the oldest one's place.
TEST(MemoryLogRecorder, KeepsTheMostRecentRecordsOnceFull) {
    // With capacity 3 and 7 records, 4 takes the place of 1, 5 of 2, 6 of 3 and 7 of 4, which
    // leaves 5, 6, 7: the order must hold beyond one full round. Capacity 0 keeps nothing.
    const struct {
        std::size_t capacity;
        int records;
        std::vector<std::string> oldestFirst;
    } cases[] = {{3, 2, {"1", "2"}},      {3, 3, {"1", "2", "3"}}, {3, 5, {"3", "4", "5"}},
                 {3, 7, {"5", "6", "7"}}, {1, 4, {"4"}},           {0, 2, {}}};
    for (const auto& c : cases) {
        SCOPED_TRACE("capacity " + std::to_string(c.capacity) + ", " + std::to_string(c.records) +
                     " records");
        hv::log::MemoryLogRecorder recorder(LogLevel::verbose, c.capacity);
        for (int i = 1; i <= c.records; ++i) {
            const std::string text = std::to_string(i);
            recorder.record({LogLevel::info, text, "void f()", "/src/x.cpp", i, 1, {}});
        }
        // Takes what follows the last " - ", three characters long. The recorded texts are plain
        // numbers, so they cannot contain the separator themselves.
        auto messages = [](const std::string& text) {
            std::vector<std::string> found;
            for (const auto& line : splitLines(text)) found.push_back(line.substr(line.rfind(" - ") + 3));
            return found;
        };
        EXPECT_EQ(messages(recorder.oldestFirst()), c.oldestFirst);
        EXPECT_EQ(messages(recorder.newestFirst()),
                  std::vector<std::string>(c.oldestFirst.rbegin(), c.oldestFirst.rend()));
    }
}
