/*
 * Covers two limits on what reaches the log: a message is built only when a registered sink takes
 * its level, and a long text is cut without leaving part of a secret behind. The gate test counts
 * how often the macros evaluate their argument while sinks come and go, and removes its sinks at
 * the end because they are registered outside the test. Two excerpt tests try every limit from 1
 * to just below the text's length and search each result for fragments.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "log/Log.h"
#include "log/LogScrubber.h"

namespace {

using hv::log::LogLevel;
using hv::log::obfuscatedExcerpt;
using hv::log::obfuscateSensitiveData;

// A sink that takes records from `level` up and counts them.
class CountingSink final : public hv::log::LogSink {
  public:
    explicit CountingSink(LogLevel level) : level_(level) {}
    void record(const hv::log::LogRecord&) override { ++records; }
    LogLevel minimumLevel() const override { return level_; }
    int records = 0;

  private:
    LogLevel level_;
};

// How often the message of a log call was built.
std::string counted(int& built) {
    ++built;
    return "text";
}

TEST(LogLevelGate, AMessageIsOnlyBuiltForALevelSomeSinkTakes) {
    int built = 0;
    HV_LOG_ERROR(counted(built));
    EXPECT_EQ(built, 0) << "no sink";

    auto infoUp = std::make_shared<CountingSink>(LogLevel::info);
    hv::log::addSink(infoUp);
    HV_LOG_DEBUG(counted(built));
    HV_LOG_VERBOSE(counted(built));
    EXPECT_EQ(built, 0) << "below the only sink's level";
    HV_LOG_INFO(counted(built));
    HV_LOG_ERROR(counted(built));
    EXPECT_EQ(built, 2);
    EXPECT_EQ(infoUp->records, 2);

    auto everything = std::make_shared<CountingSink>(LogLevel::verbose);
    hv::log::addSink(everything);
    EXPECT_TRUE(hv::log::willWrite(LogLevel::verbose));
    HV_LOG_VERBOSE(counted(built));
    EXPECT_EQ(built, 3);
    EXPECT_EQ(everything->records, 1);
    EXPECT_EQ(infoUp->records, 2) << "a sink is only handed records of its levels";

    // Without the verbose sink the bar is back at info, so debug is refused again; after the
    // second removal even error has no taker.
    hv::log::removeSink(everything);
    EXPECT_FALSE(hv::log::willWrite(LogLevel::debug));
    hv::log::removeSink(infoUp);
    EXPECT_FALSE(hv::log::willWrite(LogLevel::error));
}

// A server-list answer as logged: members holding secrets the scrubber masks, values with commas in them.
std::string answerWithSecrets(int servers) {
    // An entry reads
    // {"id":0,"name":"de-0","token":"SECRETtok0xyz","password":"SECRETpw,0","note":"plain"}, with
    // a comma inside the password where a cut would split the secret.
    std::string text = "[";
    for (int i = 0; i < servers; ++i) {
        text += R"({"id":)" + std::to_string(i) + R"(,"name":"de-)" + std::to_string(i) +
                R"(","token":"SECRETtok)" + std::to_string(i) + R"(xyz","password":"SECRETpw,)" +
                std::to_string(i) + R"(","note":"plain"},)" + "\n";
    }
    return text + "]";
}

TEST(LogExcerpt, ATextWithinTheBoundIsScrubbedWhole) {
    const std::string text = answerWithSecrets(3);
    EXPECT_EQ(obfuscatedExcerpt(text, text.size()), obfuscateSensitiveData(text));
}

TEST(LogExcerpt, NoCutLeavesAPieceOfASecretAndTheNoteCountsWhatIsLeftOut) {
    const std::string text = answerWithSecrets(6);
    for (std::size_t limit = 1; limit < text.size(); ++limit) {
        const std::string excerpt = obfuscatedExcerpt(text, limit);
        ASSERT_EQ(excerpt.find("SECRET"), std::string::npos) << "limit " << limit << ": " << excerpt;
        // The first two catch a marker that lost its last or first letter, xyz the tail of a
        // token, and "pw," the front of a password.
        for (const char* piece : {"SECRE", "ECRET", "xyz", "pw,"}) {
            ASSERT_EQ(excerpt.find(piece), std::string::npos) << "limit " << limit << ": " << excerpt;
        }
        const auto note = excerpt.rfind(" [");
        ASSERT_NE(note, std::string::npos) << excerpt;
        // Skipping the space and bracket puts stoul on the digits; it stops at the space after
        // them.
        const std::size_t leftOut = std::stoul(excerpt.substr(note + 2));
        // The limit bounds the bytes taken from the source, not the excerpt's own length, which
        // masking changes.
        EXPECT_LE(text.size() - leftOut, limit);
        EXPECT_EQ(excerpt.substr(note), " [" + std::to_string(leftOut) + " more bytes not logged]");
    }
}

TEST(LogExcerpt, ARegisteredSecretAcrossTheCutIsLeftOutWhole) {
    // The comma lies inside the secret, so a cut at a comma could leave "reg" behind.
    const std::string secret = "reg,istered-secret-7d1";
    hv::log::addMaskedSecret(secret);
    const std::string text = "a,b,value " + secret + " tail,more";
    for (std::size_t limit = 1; limit < text.size(); ++limit) {
        const std::string excerpt = obfuscatedExcerpt(text, limit);
        EXPECT_EQ(excerpt.find("reg"), std::string::npos) << "limit " << limit << ": " << excerpt;
    }
}

TEST(LogExcerpt, ALongTextWithoutABreakIsLeftOutWhole) {
    // No limit is passed, so the default applies; the note counts all 40,000 bytes because nothing
    // is kept.
    const std::string token(40'000, 'k');
    EXPECT_EQ(obfuscatedExcerpt(token), " [40000 more bytes not logged]");
}

}  // namespace
