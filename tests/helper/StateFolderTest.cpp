/*
 * Builds a real state folder and file, then spoils one property at a time and checks that the
 * location is refused with the fitting reason. The cases share one folder, so each ends by
 * restoring owner, modes and file. Root is needed because the cases give files to another user.
 */
#include "helper/StateFolder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/TempDir.h"

namespace hv::helper {
namespace {

using ::testing::HasSubstr;

// The helper trusts what its state file says only where nobody but root can have written it.
TEST(StateFolderTest, TrustsOnlyARootOnlyFolderAndFile) {
    if (::geteuid() != 0) GTEST_SKIP() << "ownership by root needs root";
    hv::test::TempDir dir;
    const auto folder = dir / "state";
    const auto file = folder / "defaults.json";
    // Takes the path of the file but makes only the folder that holds it.
    createStateFolder(file);
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(checkStateLocation(file), std::nullopt) << "a new folder, no file yet";
    std::ofstream(file) << "{}";
    ::chmod(file.c_str(), 0600);
    EXPECT_EQ(checkStateLocation(file), std::nullopt);

    struct Case {
        std::string name;
        // Run inside the loop, not while the table is built, so that one case's damage does not
        // reach another.
        std::function<void()> spoil;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"a folder others can write", [&] { ::chmod(folder.c_str(), 0777); }, "only root can use"},
        {"a folder others can read", [&] { ::chmod(folder.c_str(), 0755); }, "only root can use"},
        {"a folder of another user", [&] { ::chown(folder.c_str(), 65534, 0); }, "only root can use"},
        {"a folder above that others can write", [&] { ::chmod(dir.path().c_str(), 0777); },
         "writable by root only"},
        {"a file others can write", [&] { ::chmod(file.c_str(), 0666); }, "nobody else can write"},
        {"a file of another user", [&] { ::chown(file.c_str(), 65534, 0); }, "nobody else can write"},
        {"a link in place of the file",
         [&] {
             std::filesystem::remove(file);
             std::filesystem::create_symlink("/etc/passwd", file);
         },
         "plain file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.spoil();
        const auto error = checkStateLocation(file);
        // Stops here when no error came back, since the next line dereferences it.
        ASSERT_TRUE(error);
        EXPECT_THAT(*error, HasSubstr(c.error));
        // Back to a trusted set-up for the next case.
        ::chmod(dir.path().c_str(), 0700);
        ::chown(folder.c_str(), 0, 0);
        ::chmod(folder.c_str(), 0700);
        // The file must go before it is written again: after the link case, opening the path would
        // follow the link and overwrite /etc/passwd. A new file also belongs to root again.
        std::filesystem::remove(file);
        std::ofstream(file) << "{}";
        ::chmod(file.c_str(), 0600);
    }
}

}  // namespace
}  // namespace hv::helper
