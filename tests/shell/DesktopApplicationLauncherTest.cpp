// The start-up application rule's launcher: desktop entries found in a temporary XDG data folder, Exec lines
// split the way desktop entries quote them, and a fake application that records the arguments it got.
#include "shell/DesktopApplicationLauncher.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "support/TempDir.h"

namespace hv::app {
namespace {

namespace fs = std::filesystem;
using Launcher = DesktopApplicationLauncher;

std::string joined(const std::optional<std::vector<std::string>>& arguments) {
    if (!arguments) return "<none>";
    std::string out;
    for (const auto& a : *arguments) out += "[" + a + "]";
    return out;
}

TEST(DesktopApplicationLauncherTest, ExecLinesSplitLikeDesktopEntriesWithoutAShell) {
    struct Row {
        const char* name;
        const char* exec;
        const char* expected;
    };
    // Each row pairs an Exec value with the arguments expected from it. Dropping a field code must
    // leave no empty argument behind, while an explicitly quoted "" must survive as one.
    const Row rows[] = {
        {"plain words", "editor --new-window", "[editor][--new-window]"},
        {"file and URL codes dropped", "editor %F --x %u", "[editor][--x]"},
        {"code inside a word removed", "editor --open=%f", "[editor][--open=]"},
        {"literal percent", "tool 100%%", "[tool][100%]"},
        {"icon code", "tool %i", "[tool][--icon][tool-icon]"},
        {"name and file codes", "tool %c %k", "[tool][My Tool][/apps/tool.desktop]"},
        {"quoted blank kept in one argument", R"(tool "a b" c)", "[tool][a b][c]"},
        {"quoted escapes", R"(tool "say \"hi\" \$HOME \\ \`x\`")", R"([tool][say "hi" $HOME \ `x`])"},
        {"shell characters are plain text", "tool ; rm -rf / && $(x) | y",
         "[tool][;][rm][-rf][/][&&][$(x)][|][y]"},
        {"empty quoted argument kept", R"(tool "")", "[tool][]"},
        {"unterminated quote", R"(tool "open)", "<none>"},
        {"nothing to run", "%U", "<none>"},
    };
    // The entry is the same for each row apart from exec. Its file, name and icon are what %k, %c
    // and %i expand to, and "My Tool" must stay one argument despite its blank.
    for (const auto& row : rows) {
        Launcher::DesktopEntry entry;
        entry.file = "/apps/tool.desktop";
        entry.name = "My Tool";
        entry.icon = "tool-icon";
        entry.exec = row.exec;
        EXPECT_EQ(joined(Launcher::execArguments(entry)), row.expected) << row.name;
    }
}

// Points both XDG data variables at temporary folders, so lookups see the entries a test writes
// there. home_ plays the user's own folder and shared_ the system-wide one.
class LauncherFolders : public ::testing::Test {
  protected:
    // The folders are made first because writeEntry() only opens a file and would silently write
    // nothing into a missing folder.
    void SetUp() override {
        fs::create_directories(home_ / "applications" / "kde");
        fs::create_directories(shared_ / "applications");
        ::setenv("XDG_DATA_HOME", home_.c_str(), 1);
        ::setenv("XDG_DATA_DIRS", shared_.c_str(), 1);
        // The fake application: writes its arguments, one a line, and the folder it runs in.
        app_ = dir_ / "fake app.sh";
        // The first argument names the record and is shifted away, so only the remaining ones are
        // recorded. Writing goes to a ".tmp" file that is renamed at the end, so a test that sees
        // the record sees it complete.
        std::ofstream(app_) << "#!/bin/sh\nout=\"$1\"; shift\npwd > \"$out.tmp\"\n"
                               "for a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$out.tmp\"; done\n"
                               "mv \"$out.tmp\" \"$out\"\n";
        // Without the execute permission the script could not be started as a program.
        fs::permissions(app_, fs::perms::owner_all);
    }
    void TearDown() override {
        ::unsetenv("XDG_DATA_HOME");
        ::unsetenv("XDG_DATA_DIRS");
    }

    void writeEntry(const fs::path& file, const std::string& body) { std::ofstream(file) << body; }

    // The fake application's record, once it appeared.
    std::string waitForRecord(const fs::path& record) {
        // Polls for up to 200 x 10 ms, about two seconds. If the record never appears, the read
        // below yields an empty string and the caller's comparison fails.
        for (int i = 0; i < 200 && !fs::exists(record); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::ifstream in(record);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // Must be declared before the paths below, which are initialised from it in declaration order.
    hv::test::TempDir dir_;
    fs::path home_ = dir_ / "home";
    fs::path shared_ = dir_ / "shared";
    fs::path app_;
};

TEST_F(LauncherFolders, FindsEntriesByIdInTheDataFoldersAndRejectsPathLikeIds) {
    // The same id exists in both folders, and the first check below expects the user's copy to win
    // over the shared one.
    writeEntry(home_ / "applications" / "org.test.Mine.desktop", "[Desktop Entry]\nType=Application\n");
    writeEntry(shared_ / "applications" / "org.test.Mine.desktop", "[Desktop Entry]\nType=Application\n");
    writeEntry(shared_ / "applications" / "org.test.Shared.desktop", "[Desktop Entry]\nType=Application\n");
    // A subfolder becomes part of the id with a dash, so kde/editor.desktop is found as
    // "kde-editor.desktop".
    writeEntry(home_ / "applications" / "kde" / "editor.desktop", "[Desktop Entry]\nType=Application\n");
    // A real file for the path-like ids to hit: from home/applications, "../../outside" plus the
    // suffix leads exactly here. The refusal is therefore about the form of the id, not about a
    // missing file.
    writeEntry(dir_ / "outside.desktop", "[Desktop Entry]\nType=Application\n");

    EXPECT_EQ(Launcher::findDesktopFile("org.test.Mine.desktop"),
              home_ / "applications/org.test.Mine.desktop");
    // The id may also come without its ".desktop" suffix.
    EXPECT_EQ(Launcher::findDesktopFile("org.test.Shared"), shared_ / "applications/org.test.Shared.desktop");
    EXPECT_EQ(Launcher::findDesktopFile("kde-editor.desktop"), home_ / "applications/kde/editor.desktop");
    for (const char* id : {"", "../outside.desktop", "../../outside", "/etc/passwd", ".hidden", "missing"})
        EXPECT_FALSE(Launcher::findDesktopFile(id)) << id;
}

TEST_F(LauncherFolders, LaunchesTheApplicationDetachedWithItsArgumentsAndFolder) {
    const auto record = dir_ / "record.txt";
    fs::create_directories(dir_ / "work");
    // The program path contains a blank and so must be quoted; the record path is not, so it must
    // contain none. %U disappears as no files are passed. The comment, the translated name and the
    // Exec of the second group must not affect the launch.
    writeEntry(home_ / "applications" / "org.test.Fake.desktop",
               "[Desktop Entry]\n# a comment\nType=Application\nName=Fake\nName[de]=Falsch\n"
               "Exec=\"" +
                   app_.string() + "\" " + record.string() +
                   " %U \"two words\" '$HOME' ;id\n"
                   "Path=" +
                   (dir_ / "work").string() + "\n[Desktop Action other]\nExec=/bin/false\n");

    // Asserted, since waiting for a record makes no sense when nothing was started.
    ASSERT_TRUE(Launcher::launch("org.test.Fake.desktop"));
    // The first line is the working folder taken from Path. Single quotes, $HOME and ;id arrive
    // unchanged, which shows that no shell read the line.
    EXPECT_EQ(waitForRecord(record), (dir_ / "work").string() + "\ntwo words\n'$HOME'\n;id\n");
    // The intermediate process is reaped and the application is not our child.
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    // ECHILD means there is no child at all, running or ended; a zombie or a direct child would
    // have made waitpid return something other than -1.
    EXPECT_EQ(errno, ECHILD);
}

TEST_F(LauncherFolders, EntriesThatCannotRunAreRefused) {
    struct Row {
        const char* id;
        std::string body;
    };
    // Each body breaks one condition for running: hidden, not an application, no group header, a
    // program not on PATH, a relative program path, and a quote that is never closed.
    const Row rows[] = {
        {"hidden", "[Desktop Entry]\nType=Application\nHidden=true\nExec=" + app_.string() + " x\n"},
        {"link", "[Desktop Entry]\nType=Link\nURL=https://example.test\n"},
        {"nogroup", "Type=Application\nExec=" + app_.string() + " x\n"},
        {"noprogram", "[Desktop Entry]\nType=Application\nExec=no-such-program-here x\n"},
        {"relative", "[Desktop Entry]\nType=Application\nExec=./fake x\n"},
        {"badquote", "[Desktop Entry]\nType=Application\nExec=\"" + app_.string() + "\n"},
    };
    for (const auto& row : rows) {
        // The file is really there under the id, so the refusal comes from its content; only
        // "absent" below tests a missing file.
        writeEntry(home_ / "applications" / (std::string(row.id) + ".desktop"), row.body);
        EXPECT_FALSE(Launcher::launch(row.id)) << row.id;
    }
    EXPECT_FALSE(Launcher::launch("absent"));
}

}  // namespace
}  // namespace hv::app
