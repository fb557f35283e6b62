/*
 * Tests path splitting, directory creation, file lookup and the per-user directories against real
 * folders made for each test. Text returned by the File_ functions is owned by the caller, so most
 * checks pass it through Take, which copies and frees it. Lookup depends on two process-wide
 * roots, the save area and the bundle, which a fixture sets and clears. The last tests change
 * environment variables, and the temporary directory test is one long sequence in which later
 * steps rely on what earlier ones created or remembered.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/console.h"
#include "core/file_system.h"
#include "core/memory_manager.h"
#include "platform/platform_paths.h"
#include "support/test_env.h"

namespace {

// The text comes from MemoryManager, so a unique_ptr needs this deleter in place of delete.
struct FreeText {
    void operator()(char* p) const { MemoryManager::Free(p); }
};
using Text = std::unique_ptr<char, FreeText>;

// Takes ownership of the text. The "(null)" result keeps a null pointer apart from an empty
// string, which several cases expect.
std::string Take(char* text) {
    Text owned(text);
    return owned ? owned.get() : "(null)";
}

// A failed assertion here leaves only this helper; the calling test carries on.
void Touch(const std::string& path) {
    FILE* f = fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr) << path;
    fclose(f);
}

bool IsDirectory(const std::string& path) { return Platform_DirectoryExists(path.c_str()); }

TEST(FileSystem, PathSplitting) {
    // The extension starts at the last dot of the name, dot included. Dots in folder names do not
    // count, so "folder.v2/readme" has none, while ".hidden" is all extension.
    struct Case { const char* path; const char* name; const char* extension; };
    const Case cases[] = {
        {"a/b/c.txt", "c.txt", ".txt"},
        {"archive.tar.gz", "archive.tar.gz", ".gz"},
        {"dir\\sub\\file.ini", "file.ini", ".ini"},
        {"plain", "plain", ""},
        {"folder.v2/readme", "readme", ""},
        {"dir/", "", ""},
        {".hidden", ".hidden", ".hidden"},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Take(File_NameFromPath(c.path)), c.name) << c.path;
        EXPECT_EQ(Take(File_Extension(c.path)), c.extension) << c.path;
    }
    EXPECT_EQ(Take(File_CopyText("copy me")), "copy me");
    // Compared without Take, since null in must give null out and not an empty copy.
    EXPECT_EQ(File_CopyText(nullptr), nullptr);
    EXPECT_EQ(File_NameFromPath(nullptr), nullptr);
}

TEST(FileSystem, MakeDirectoriesCreatesEveryMissingParent) {
    std::string root = Test_MakeTempDir("mkdirs");
    std::string deep = root + "/a/b/c";
    EXPECT_TRUE(File_MakeDirectories(deep.c_str()));
    EXPECT_TRUE(IsDirectory(root + "/a"));
    EXPECT_TRUE(IsDirectory(root + "/a/b"));
    EXPECT_TRUE(IsDirectory(deep));
    EXPECT_TRUE(File_MakeDirectories(deep.c_str()));  // already there
    // A trailing slash must not count as one more, nameless folder.
    EXPECT_TRUE(File_MakeDirectories((root + "/x/y/").c_str()));
    EXPECT_TRUE(IsDirectory(root + "/x/y"));

    EXPECT_FALSE(File_MakeDirectories(nullptr));
    EXPECT_FALSE(File_MakeDirectories(""));

    // A file in the way: refused, with the system's reason on the debug console.
    Touch(root + "/file");
    std::vector<std::string> lines;
    // The hook is a plain function pointer, so its lambda cannot capture the local list; a static
    // pointer leads to it instead.
    static std::vector<std::string>* s_lines;
    s_lines = &lines;
    g_ConsoleOutputHook = [](const char* text) { s_lines->push_back(text); };
    testing::internal::CaptureStderr();
    EXPECT_FALSE(File_MakeDirectories((root + "/file").c_str()));
    EXPECT_FALSE(File_MakeDirectories((root + "/file/sub").c_str()));
    testing::internal::GetCapturedStderr();
    // Cleared before the assertion below can leave the test, because the hook writes to a list
    // that dies with this function.
    g_ConsoleOutputHook = nullptr;
    ASSERT_EQ(lines.size(), 2u);
    // Each refusal reports once. Only the first message is compared in full: the folder's own name
    // is taken by a file, which the system reports as "File exists".
    EXPECT_EQ(lines[0], "Error creating directory " + root + "/file: File exists\n");
}

class FileExistsTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_save = Test_MakeTempDir("save");
        m_bundle = Test_MakeTempDir("bundle");
        m_outside = Test_MakeTempDir("outside");
        // The save area is given with a trailing slash and the bundle without one.
        Platform_SetSaveArea(m_save + "/");
        Platform_SetBundle(m_bundle);
    }
    void TearDown() override {
        Platform_SetSaveArea("");
        Platform_SetBundle("");
    }
    std::string m_save, m_bundle, m_outside;
};

TEST_F(FileExistsTest, LooksInTheSaveAreaThenTheBundle) {
    // This folder holds the nested file and also serves as the case of a directory that must not
    // count as a file.
    mkdir((m_save + "/sub").c_str(), 0777);
    Touch(m_save + "/saved.txt");
    Touch(m_save + "/sub/Nested File.txt");
    Touch(m_bundle + "/data_file.txt");

    struct Case { std::string name; bool exists; };
    const Case cases[] = {
        {"saved.txt", true},
        {"sub/Nested File.txt", true},      // save-area names are taken as they are
        {"sub\\Nested File.txt", true},
        {"data_file.txt", true},
        {"Data File.TXT", true},            // bundle names: lower case, blanks as "_"
        {"missing.txt", false},
        {"sub", false},                     // a directory is not a file
        {m_save + "/saved.txt", true},      // absolute names inside a root
        {m_bundle + "/data_file.txt", true},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(File_Exists(c.name.c_str()), c.exists) << c.name;
    EXPECT_FALSE(File_Exists(nullptr));
}

TEST_F(FileExistsTest, NamesNeverLeadOutsideTheRoots) {
    Touch(m_outside + "/secret.txt");
    // The last component of the outside folder's path. The "../" names reach the real file only if
    // the temporary folders share a parent; otherwise they would be refused merely for being
    // missing.
    std::string outsideName = m_outside.substr(m_outside.rfind('/') + 1);
    // These links have harmless names inside the roots but lead outside, so checking the text for
    // ".." would not be enough to refuse them.
    ASSERT_EQ(symlink((m_outside + "/secret.txt").c_str(), (m_save + "/link.txt").c_str()), 0);
    ASSERT_EQ(symlink(m_outside.c_str(), (m_bundle + "/linkdir").c_str()), 0);

    const std::string names[] = {
        "../" + outsideName + "/secret.txt",
        "..\\" + outsideName + "\\secret.txt",
        "sub/../../" + outsideName + "/secret.txt",
        m_outside + "/secret.txt",
        m_save + "/../" + outsideName + "/secret.txt",
        "link.txt",
        "linkdir/secret.txt",
    };
    for (const std::string& name : names) EXPECT_FALSE(File_Exists(name.c_str())) << name;

    // The outside file is found once its folder is the bundle.
    Platform_SetBundle(m_outside);
    // Shows that the refusals above came from where the file lies and not from its being absent or
    // unreadable.
    EXPECT_TRUE(File_Exists("secret.txt"));
}

TEST(FileSystem, XdgDirectories) {
    const char* savedData = getenv("XDG_DATA_HOME");
    const char* savedHome = getenv("HOME");
    // Copied before the first setenv, which may invalidate what getenv returned. Afterwards the
    // two pointers only tell whether the variable was set.
    std::string data = savedData ? savedData : "", home = savedHome ? savedHome : "";
    setenv("XDG_DATA_HOME", "/srv/data", 1);
    EXPECT_EQ(Platform_XdgDirectory("XDG_DATA_HOME", ".local/share"), "/srv/data");
    setenv("XDG_DATA_HOME", "relative/is/ignored", 1);
    setenv("HOME", "/home/player", 1);
    // A relative value is skipped, and the fallback is joined to HOME.
    EXPECT_EQ(Platform_XdgDirectory("XDG_DATA_HOME", ".local/share"), "/home/player/.local/share");
    if (savedData) setenv("XDG_DATA_HOME", data.c_str(), 1); else unsetenv("XDG_DATA_HOME");
    if (savedHome) setenv("HOME", home.c_str(), 1); else unsetenv("HOME");
}

// The temporary and caches directories are made once per process, so one
// test walks through both.
TEST(FileSystem, TemporaryAndCachesDirectories) {
    std::string tmp = Test_MakeTempDir("tmpdir");
    std::string cache = Test_MakeTempDir("cache");
    // The slash would split the name into two folders; the paths below show it replaced by "_".
    File_SetProjectName("My/Game");

    EXPECT_EQ(File_TempDirectory(), nullptr);
    // A failed attempt must leave no directory recorded and must not block the later one that
    // succeeds.
    setenv("TMPDIR", (tmp + "/missing").c_str(), 1);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(File_CreateTempDirectory());
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Unable to create temporary directory - No such file or directory\n");
    EXPECT_EQ(File_TempDirectory(), nullptr);

    setenv("TMPDIR", tmp.c_str(), 1);
    ASSERT_TRUE(File_CreateTempDirectory());
    // A copy, because the path is still needed after removal has made File_TempDirectory return
    // null.
    std::string made = File_TempDirectory();
    EXPECT_EQ(made.rfind(tmp + "/My_Game.", 0), 0u) << made;
    // The X's stand only for the length of the six-character unique ending: 16 characters follow
    // the parent path.
    EXPECT_EQ(made.size(), tmp.size() + strlen("/My_Game.XXXXXX/"));
    EXPECT_EQ(made.back(), '/');
    EXPECT_TRUE(IsDirectory(made));

    setenv("XDG_CACHE_HOME", (cache + "/deep/er").c_str(), 1);
    const char* cacheDirectory = File_PrepareCacheDirectory();
    ASSERT_NE(cacheDirectory, nullptr);
    // Neither "deep" nor "er" existed, so the missing parents are made too.
    EXPECT_EQ(std::string(cacheDirectory), cache + "/deep/er/My_Game/");
    EXPECT_TRUE(IsDirectory(cacheDirectory));
    setenv("XDG_CACHE_HOME", tmp.c_str(), 1);
    EXPECT_STREQ(File_PrepareCacheDirectory(), cacheDirectory);  // remembered

    // Removal takes what the game left inside, folders within folders, and
    // a link itself rather than what it leads to.
    const std::string outside = Test_MakeTempDir("outside");
    // Lies behind the link placed in the tree below; if removal followed links, this file would be
    // lost.
    Touch(outside + "/kept");
    ASSERT_EQ(mkdir((made + "a").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((made + "a/b").c_str(), 0700), 0);
    Touch(made + "a/b/c");
    Touch(made + "top");
    ASSERT_EQ(symlink(outside.c_str(), (made + "a/link").c_str()), 0);
    File_RemoveTempDirectory();
    EXPECT_EQ(File_TempDirectory(), nullptr);
    EXPECT_FALSE(IsDirectory(made));
    EXPECT_EQ(access((outside + "/kept").c_str(), F_OK), 0);

    // Names that would climb out of the folder fall back to the default name.
    File_SetProjectName("..");
    // This call works the path out afresh from XDG_CACHE_HOME, now the temporary folder, so it
    // shows the new name although the prepared directory is remembered.
    EXPECT_EQ(Take(Platform_GetCacheDirectory()), tmp + "/Wrenforge");
    File_SetProjectName("");
    unsetenv("XDG_CACHE_HOME");
    unsetenv("TMPDIR");
}

}  // namespace
