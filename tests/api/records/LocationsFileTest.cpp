/*
 * Saves the location caches to a JSON file and loads them again, across processes, from odd file
 * shapes and after a writer is killed. Constructing Caches with a path loads what the file holds;
 * later changes stay in memory until save() writes them. Each check therefore builds a fresh
 * Caches on the same path, so that its result can come from the file alone.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <fstream>
#include <thread>

#include "api/model/Caches.h"
#include "platform/AtomicFile.h"
#include "support/TempDir.h"

namespace hv::api {
namespace {

using namespace std::chrono_literals;

// Ids count up from firstId and are what tells the servers apart in the cache; addresses repeat
// after 250. Give batches that meet in one cache ranges that do not overlap, or the later batch
// replaces entries of the earlier one.
std::vector<std::shared_ptr<Server>> servers(int count, int firstId = 1) {
    std::vector<std::shared_ptr<Server>> out;
    for (int i = 0; i < count; ++i) {
        auto s = std::make_shared<Server>();
        s->id = firstId + i;
        s->apiName = "de-fra-" + std::to_string(s->id);
        s->ip = "198.51.100." + std::to_string(i % 250);
        s->location->countrycode = "DE";
        s->location->city = "Frankfurt";
        auto configuration = std::make_shared<Server::Configuration>();
        configuration->type = APIProtocol::wireguard;
        configuration->port = "51820";
        s->configurations.push_back(configuration);
        out.push_back(s);
    }
    return out;
}

// Going through fromJson lets the record derive its uniqueId, here "DE.Berlin" for "Berlin", which
// the lookups use as the key.
std::shared_ptr<City> namedCity(const std::string& name) {
    return City::fromJson(Json{{"countrycode", "DE"}, {"city", name}});
}

// The fixed content_id becomes the service id in the key, so a lookup must ask for 4, not 0.
std::shared_ptr<Country> country(const std::string& code) {
    return Country::fromJson(Json{{"countrycode", code}, {"content_id", 4}});
}

void write(const std::filesystem::path& file, const std::string& text) {
    std::filesystem::create_directories(file.parent_path());
    // The temporary stream truncates the old file and closes at the end of the statement, so the
    // text is complete before it is loaded.
    std::ofstream(file) << text;
}

// Runs `child` in a forked process and waits for it to exit normally.
void inChildProcess(const std::function<void()>& child) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child leaves through _exit, which runs no destructors or exit handlers. A normal return
    // would carry on with the rest of the test in a second process and clean up the temporary
    // folder the parent still needs.
    if (pid == 0) {
        child();
        ::_exit(0);
    }
    int status = 0;
    // A failed ASSERT leaves this helper but not the calling test, which continues and then fails
    // on its own checks.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(LocationsFile, SavedByOneProcessLoadedByAnother) {
    test::TempDir dir;
    const auto file =
        dir / "cache-home/com.halvanelabs.halvanemac/Locations.json";  // folder does not exist yet
    inChildProcess([&] {
        Caches caches(file);
        caches.servers().add(servers(3));
        caches.cities().add(namedCity("Berlin"));
        caches.countries().add(country("US"));
        // A failed expectation in the child would not reach the parent's test result; the exit
        // status does.
        if (!caches.save()) ::_exit(1);
    });

    Caches loaded(file);
    EXPECT_EQ(loaded.servers().count(), 3u);
    // The key holds the server id as text, with the group and service id 0.
    const auto second = loaded.servers().get(CacheId{"2", LocationGroup::general, 0});
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->apiName, "de-fra-2");
    EXPECT_EQ(second->configurations[0]->port, "51820");
    EXPECT_NE(loaded.cities().get(CacheId{"DE.Berlin", LocationGroup::general, 0}), nullptr);
    EXPECT_NE(loaded.countries().get(CacheId{"US", LocationGroup::general, 4}), nullptr);
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    // Permission bits must be read and write for the owner and nothing for others, whatever the
    // umask would otherwise leave.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(LocationsFile, FileShapesThatLoadAndThatAreDiscarded) {
    test::TempDir dir;
    const auto file = dir / "Locations.json";
    // A cache is stored as one flat array in which keys and records alternate, so a valid array
    // has even length.
    const std::string serverPair =
        R"([{"id": "7", "group": 0, "serviceId": 0}, {"id": 7, "countrycode": "DE", "city": "B"}])";
    const std::string countryPair = R"([{"id": "US", "group": 0, "serviceId": 0}, {"countrycode": "US"}])";
    struct Row {
        const char* name;
        std::string text;
        std::size_t servers, cities, countries;
    };
    // Loading is all or nothing. The file needs servers and countries, the latter also under the
    // old name "countrys", while cities may be missing. One bad key or record, or a key without
    // its record, discards the rest as well: "only servers" contains a valid pair and still gives
    // 0.
    const Row rows[] = {
        {"empty object", "{}", 0, 0, 0},
        {"only servers", R"({"servers": {"cache": )" + serverPair + "}}", 0, 0, 0},
        {"legacy countrys without cities",
         R"({"servers": {"cache": )" + serverPair + R"(}, "countrys": {"cache": )" + countryPair + "}}", 1, 0,
         1},
        {"odd-length array",
         R"({"servers": {"cache": [{"id": "7", "group": 0, "serviceId": 0}]}, "countries": {"cache": []}})",
         0, 0, 0},
        {"group out of range",
         R"({"servers": {"cache": [{"id": "7", "group": 4, "serviceId": 0}, {"id": 7, "countrycode": "DE", "city": "B"}]}, "countries": {"cache": []}})",
         0, 0, 0},
        {"undecodable record",
         R"({"servers": {"cache": [{"id": "7", "group": 0, "serviceId": 0}, {"id": 7}]}, "countries": {"cache": []}})",
         0, 0, 0},
        {"truncated file", R"({"servers": {"cache": [)", 0, 0, 0},
        {"later pair replaces an earlier one",
         R"({"servers": {"cache": [{"id": "7", "group": 0, "serviceId": 0}, {"id": 7, "name": "a", "countrycode": "DE", "city": "B"},
                                   {"id": "7", "group": 0, "serviceId": 0}, {"id": 7, "name": "b", "countrycode": "DE", "city": "B"}]},
             "countries": {"cache": []}, "cities": {"cache": []}})",
         1, 0, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        write(file, row.text);
        Caches caches(file);
        EXPECT_EQ(caches.servers().count(), row.servers);
        EXPECT_EQ(caches.cities().count(), row.cities);
        EXPECT_EQ(caches.countries().count(), row.countries);
    }
    // Rows are picked by position, 7 for the repeated key and 2 for the legacy file, so adding or
    // moving rows means adjusting these indexes.
    write(file, rows[7].text);
    EXPECT_EQ(Caches(file).servers().get(CacheId{"7", LocationGroup::general, 0})->apiName, "b");

    // The next save writes "countries" for a legacy file.
    write(file, rows[2].text);
    Caches legacy(file);
    ASSERT_TRUE(legacy.save());
    std::string saved;
    // readFile reports an error as a true value, so false means the text was read.
    ASSERT_FALSE(readFile(file, saved));
    const Json root = Json::parse(saved);
    EXPECT_TRUE(root.contains("countries"));
    EXPECT_FALSE(root.contains("countrys"));

    legacy.clear();
    ASSERT_TRUE(legacy.save());
    ASSERT_FALSE(readFile(file, saved));
    // The exact text also pins the order of the three sections and shows that empty caches are
    // written, not left out.
    EXPECT_EQ(saved, R"({"servers":{"cache":[]},"cities":{"cache":[]},"countries":{"cache":[]}})");
    // Without a path there is nowhere to write, and save() reports that as false.
    EXPECT_FALSE(Caches(std::nullopt).save());
}

TEST(LocationsFile, KillDuringALargeSaveLeavesALoadableFile) {
    test::TempDir dir;
    const auto file = dir / "Locations.json";
    {
        // The starting file has ids 1 to 3. The block ends this instance before any writer process
        // is started.
        Caches first(file);
        first.servers().add(servers(3));
        ASSERT_TRUE(first.save());
    }
    // Kill the writer at different moments of its saves; each time the file must load whole: old or new.
    for (int delayMs : {5, 40, 90, 150, 260}) {
        SCOPED_TRACE(delayMs);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            Caches writer(file);
            // The writer has loaded the 3 old servers and adds ids 1000 to 20999, giving 20003.
            // The large set makes a save long enough to be interrupted, and the endless loop means
            // it ends by the signal.
            writer.servers().add(servers(20000, 1000));
            for (;;) writer.save();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        // Confirms the writer was ended by a signal and did not leave by itself, which would make
        // the round meaningless.
        ASSERT_TRUE(WIFSIGNALED(status));

        Caches loaded(file);
        const auto count = loaded.servers().count();
        // Once a large save has completed, later rounds start from 20003 and add the same ids
        // again, which replaces entries and keeps the count. Any other number, 0 included, would
        // mean a partial or discarded file.
        EXPECT_TRUE(count == 3 || count == 20003) << count;
    }
}

}  // namespace
}  // namespace hv::api
