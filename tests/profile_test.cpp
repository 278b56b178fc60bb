// Profile files: reading, writing, listing and deleting keys and sections,
// in the Windows directory, with atomic replacement.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "kernel.h"

namespace {

// These tests drive the profile calls and then check the raw bytes left on disk. The fixture
// points VELMORAN_WINDIR at a fresh temporary directory before each test and puts the old value
// back afterwards, so bare names such as WIN.INI resolve there. Its write and read helpers go
// round the profile calls, to plant or inspect exact file contents. Two tests fork child
// processes, one to exhaust descriptors and one to write concurrently, and judge each child by its
// exit status.
struct ProfileTest : ::testing::Test {
    std::string dir, old;
    bool had = false;
    void SetUp() override {
        char tmpl[] = "/tmp/velmoran-profile-XXXXXX";
        // mkdtemp fills in the X characters in place, so the template has to be a writable array.
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        if (const char* w = getenv("VELMORAN_WINDIR")) {
            had = true;
            // The value is copied because the setenv below may invalidate the pointer that getenv
            // returned.
            old = w;
        }
        setenv("VELMORAN_WINDIR", dir.c_str(), 1);
    }
    void TearDown() override {
        if (had)
            setenv("VELMORAN_WINDIR", old.c_str(), 1);
        else
            unsetenv("VELMORAN_WINDIR");
        std::string cmd = "rm -rf '" + dir + "'";
        (void)!system(cmd.c_str());
    }
    void write(const std::string& name, const std::string& text) {
        std::ofstream out(dir + "/" + name, std::ios::binary);
        out << text;
    }
    std::string read(const std::string& name) {
        std::ifstream in(dir + "/" + name, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
};

}  // namespace

TEST_F(ProfileTest, WriteThenReadPrivateProfile) {
    EXPECT_TRUE(WritePrivateProfileString("JPEG Options", "Compression", "75", "VELMORAN.INI"));
    // Section, key and file name all differ in case from what was written, yet must find the same
    // entry.
    EXPECT_EQ(GetPrivateProfileInt("jpeg options", "COMPRESSION", 10, "velmoran.ini"), 75u);
    EXPECT_EQ(GetPrivateProfileInt("JPEG Options", "Missing", 10, "VELMORAN.INI"), 10u);
    char buf[64];
    // The return value counts the characters copied without the terminator: 2 for "75", and 4 for
    // the default "dflt" below.
    EXPECT_EQ(GetPrivateProfileString("JPEG Options", "Compression", "x", buf, sizeof buf, "VELMORAN.INI"), 2);
    EXPECT_STREQ(buf, "75");
    EXPECT_EQ(GetPrivateProfileString("JPEG Options", "Nope", "dflt", buf, sizeof buf, "VELMORAN.INI"), 4);
    EXPECT_STREQ(buf, "dflt");
    // A buffer of 2 holds one character and the terminator, so "75" is cut to "7" and the count is
    // 1.
    EXPECT_EQ(GetPrivateProfileString("JPEG Options", "Compression", "", buf, 2, "VELMORAN.INI"), 1);
    EXPECT_STREQ(buf, "7");
    EXPECT_EQ(read("VELMORAN.INI"), "[JPEG Options]\r\nCompression=75\r\n");
    // Replacing keeps one line; no temporary file is left behind.
    WritePrivateProfileString("JPEG Options", "Compression", "30", "VELMORAN.INI");
    EXPECT_EQ(read("VELMORAN.INI"), "[JPEG Options]\r\nCompression=30\r\n");
    int files = 0;
    DIR* d = opendir(dir.c_str());
    while (dirent* e = readdir(d)) files += e->d_name[0] != '.';
    closedir(d);
    EXPECT_EQ(files, 1);
}

TEST_F(ProfileTest, KeepsCommentsListsAndDeletes) {
    {
        std::ofstream out(dir + "/win.ini", std::ios::binary);
        out << "; system settings\r\n[Desktop]\r\nWallpaper=(None)\r\nTileWallpaper=0\r\n\r\n[windows]\r\nload=\r\n";
    }
    char buf[128];
    EXPECT_EQ(GetProfileString("Desktop", "Wallpaper", "", buf, sizeof buf), 6);
    EXPECT_STREQ(buf, "(None)");
    EXPECT_TRUE(WriteProfileString("Desktop", "Wallpaper", "C:\\PICS\\A.BMP"));
    // A new key goes after the last key of its section, ahead of the blank line that separates it
    // from [windows].
    EXPECT_TRUE(WriteProfileString("Desktop", "Pattern", "(None)"));
    EXPECT_EQ(read("win.ini"),  // the existing file, whatever its case
              "; system settings\r\n[Desktop]\r\nWallpaper=C:\\PICS\\A.BMP\r\nTileWallpaper=0\r\nPattern=(None)\r\n\r\n"
              "[windows]\r\nload=\r\n");
    // A null key lists the section's keys, each ended by a NUL: 10 + 14 + 8 = 32 bytes. Both
    // strings are built with explicit lengths because a plain C string would stop at the first
    // NUL.
    int n = GetProfileString("Desktop", nullptr, "", buf, sizeof buf);
    EXPECT_EQ(std::string(buf, size_t(n)), std::string("Wallpaper\0TileWallpaper\0Pattern\0", 32));
    n = GetProfileString(nullptr, nullptr, "", buf, sizeof buf);
    EXPECT_EQ(std::string(buf, size_t(n)), std::string("Desktop\0windows\0", 16));
    // A null value deletes the key, so the next read falls back to its default of 7.
    EXPECT_TRUE(WriteProfileString("Desktop", "TileWallpaper", nullptr));
    EXPECT_EQ(GetProfileInt("Desktop", "TileWallpaper", 7), 7u);
    // A null key deletes the whole section. The section list then holds only "Desktop" and its
    // NUL, which is 8 bytes.
    EXPECT_TRUE(WriteProfileString("windows", nullptr, nullptr));
    EXPECT_EQ(GetProfileString(nullptr, nullptr, "", buf, sizeof buf), 8);
    // The key exists with the text "(None)", so the result is 0 and not the default 3, which is
    // for missing keys.
    EXPECT_EQ(GetProfileInt("Desktop", "Pattern", 3), 0u);  // not a number
}

TEST_F(ProfileTest, WindowsDirectoryFollowsTheEnvironment) {
    EXPECT_EQ(kernel::windows_dir(), dir);
    // Dropping the variables one by one shows the order of precedence: VELMORAN_WINDIR, then
    // XDG_CONFIG_HOME, then .config under HOME.
    unsetenv("VELMORAN_WINDIR");
    setenv("XDG_CONFIG_HOME", "/tmp/xdg-test", 1);
    EXPECT_EQ(kernel::windows_dir(), "/tmp/xdg-test/velmoran");
    unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(kernel::windows_dir(), std::string(getenv("HOME")) + "/.config/velmoran");
    setenv("VELMORAN_WINDIR", dir.c_str(), 1);
    // A new profile in a directory that does not exist yet.
    std::string sub = dir + "/deeper/still/TEST.INI";
    EXPECT_TRUE(WritePrivateProfileString("A", "b", "c", sub.c_str()));
    char buf[8];
    GetPrivateProfileString("A", "b", "", buf, sizeof buf, sub.c_str());
    EXPECT_STREQ(buf, "c");
}

// A profile that exists but cannot be read (here: no descriptor left, or a
// directory in its place) is never replaced by one holding only the new key.
TEST_F(ProfileTest, AFileThatCannotBeReadIsNotRewritten) {
    const std::string text = "[colors]\r\nBackground=10 20 30\r\n[important]\r\nkeep=this\r\n";
    write("WIN.INI", text);
    // The limit is lowered in a child process so that the parent can still open files for the
    // checks below.
    pid_t pid = fork();
    if (pid == 0) {
        // Every descriptor is in use: the open of WIN.INI fails with EMFILE.
        rlimit none{0, 0};
        getrlimit(RLIMIT_NOFILE, &none);
        // Only the soft limit drops. Descriptors already open stay usable, but no new one can be
        // handed out.
        none.rlim_cur = 0;
        setrlimit(RLIMIT_NOFILE, &none);
        // The exit status is inverted: 0 means the write was refused, as it should be. _exit keeps
        // the child from running the parent's test and exit handlers.
        _exit(WriteProfileString("Desktop", "TileWallpaper", "1") ? 1 : 0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(read("WIN.INI"), text);

    ASSERT_EQ(mkdir((dir + "/VELMORAN.INI").c_str(), 0755), 0);
    EXPECT_FALSE(WritePrivateProfileString("JPEG Options", "Compression", "75", "VELMORAN.INI"));
    EXPECT_EQ(GetPrivateProfileInt("JPEG Options", "Compression", 10, "VELMORAN.INI"), 10u);
}

TEST_F(ProfileTest, WritesThroughASymbolicLink) {
    ASSERT_EQ(mkdir((dir + "/real").c_str(), 0755), 0);
    write("real/win.ini", "[Desktop]\r\nWallpaper=(None)\r\n");
    // The link target is relative, so it resolves from the directory that holds the link.
    ASSERT_EQ(symlink("real/win.ini", (dir + "/WIN.INI").c_str()), 0);
    EXPECT_TRUE(WriteProfileString("Desktop", "TileWallpaper", "1"));
    struct stat st;
    // lstat looks at the link itself. If the write had replaced the link with a regular file,
    // S_ISLNK would fail.
    ASSERT_EQ(lstat((dir + "/WIN.INI").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(read("real/win.ini"), "[Desktop]\r\nWallpaper=(None)\r\nTileWallpaper=1\r\n");
    EXPECT_EQ(GetProfileInt("Desktop", "TileWallpaper", 0), 1u);
}

// Programs writing the same profile at once keep every key each wrote.
TEST_F(ProfileTest, WritersSideBySideLoseNoKeys) {
    // This makes 160 distinct keys, such as "w2k17", so an update lost between two writers shows
    // up as a missing key.
    constexpr int kWriters = 4, kKeys = 40;
    std::vector<pid_t> pids;
    for (int w = 0; w < kWriters; ++w) {
        pid_t pid = fork();
        if (pid == 0) {
            for (int k = 0; k < kKeys; ++k) {
                const std::string key = "w" + std::to_string(w) + "k" + std::to_string(k);
                if (!WritePrivateProfileString("Shared", key.c_str(), "1", "SHARED.INI")) _exit(1);
            }
            _exit(0);
        }
        pids.push_back(pid);
    }
    // Waiting starts only after all the writers have been forked, which lets them overlap.
    for (pid_t pid : pids) {
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    for (int w = 0; w < kWriters; ++w)
        for (int k = 0; k < kKeys; ++k) {
            const std::string key = "w" + std::to_string(w) + "k" + std::to_string(k);
            EXPECT_EQ(GetPrivateProfileInt("Shared", key.c_str(), 0, "SHARED.INI"), 1u) << key;
        }
}

// A write that changes nothing leaves the file alone; a file changed by
// another program is read again, even at the same size.
TEST_F(ProfileTest, UnchangedWritesLeaveTheFileAndChangesAreSeen) {
    ASSERT_TRUE(WriteProfileString("Desktop", "TileWallpaper", "1"));
    struct stat before, after;
    ASSERT_EQ(stat((dir + "/WIN.INI").c_str(), &before), 0);
    ASSERT_TRUE(WriteProfileString("Desktop", "TileWallpaper", "1"));
    // Deleting a section that does not exist also succeeds and must not touch the file.
    ASSERT_TRUE(WriteProfileString("Nothing", nullptr, nullptr));
    ASSERT_EQ(stat((dir + "/WIN.INI").c_str(), &after), 0);
    // A changed inode would reveal a replaced file, and a changed modification time one rewritten
    // in place.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);

    // Reading the old value first gives any remembered contents the chance to go stale. Both
    // versions are 28 bytes long, so size alone cannot reveal the change.
    EXPECT_EQ(GetProfileInt("Desktop", "TileWallpaper", 5), 1u);
    write("WIN.INI", "[Desktop]\r\nTileWallpaper=0\r\n");  // same size, rewritten in place
    EXPECT_EQ(GetProfileInt("Desktop", "TileWallpaper", 5), 0u);
}
