// Profile files: reading, writing, listing and deleting keys and sections,
// in the Windows directory, with atomic replacement.
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "kernel.h"

namespace {

struct ProfileTest : ::testing::Test {
    std::string dir, old;
    bool had = false;
    void SetUp() override {
        char tmpl[] = "/tmp/velmoran-profile-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        if (const char* w = getenv("VELMORAN_WINDIR")) { had = true; old = w; }
        setenv("VELMORAN_WINDIR", dir.c_str(), 1);
    }
    void TearDown() override {
        if (had) setenv("VELMORAN_WINDIR", old.c_str(), 1);
        else unsetenv("VELMORAN_WINDIR");
        std::string cmd = "rm -rf '" + dir + "'";
        (void)!system(cmd.c_str());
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
    EXPECT_EQ(GetPrivateProfileInt("jpeg options", "COMPRESSION", 10, "velmoran.ini"), 75u);
    EXPECT_EQ(GetPrivateProfileInt("JPEG Options", "Missing", 10, "VELMORAN.INI"), 10u);
    char buf[64];
    EXPECT_EQ(GetPrivateProfileString("JPEG Options", "Compression", "x", buf, sizeof buf, "VELMORAN.INI"), 2);
    EXPECT_STREQ(buf, "75");
    EXPECT_EQ(GetPrivateProfileString("JPEG Options", "Nope", "dflt", buf, sizeof buf, "VELMORAN.INI"), 4);
    EXPECT_STREQ(buf, "dflt");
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
    EXPECT_TRUE(WriteProfileString("Desktop", "Pattern", "(None)"));
    EXPECT_EQ(read("win.ini"),   // the existing file, whatever its case
              "; system settings\r\n[Desktop]\r\nWallpaper=C:\\PICS\\A.BMP\r\nTileWallpaper=0\r\nPattern=(None)\r\n\r\n"
              "[windows]\r\nload=\r\n");
    int n = GetProfileString("Desktop", nullptr, "", buf, sizeof buf);
    EXPECT_EQ(std::string(buf, size_t(n)), std::string("Wallpaper\0TileWallpaper\0Pattern\0", 32));
    n = GetProfileString(nullptr, nullptr, "", buf, sizeof buf);
    EXPECT_EQ(std::string(buf, size_t(n)), std::string("Desktop\0windows\0", 16));
    EXPECT_TRUE(WriteProfileString("Desktop", "TileWallpaper", nullptr));
    EXPECT_EQ(GetProfileInt("Desktop", "TileWallpaper", 7), 7u);
    EXPECT_TRUE(WriteProfileString("windows", nullptr, nullptr));
    EXPECT_EQ(GetProfileString(nullptr, nullptr, "", buf, sizeof buf), 8);
    EXPECT_EQ(GetProfileInt("Desktop", "Pattern", 3), 0u);   // not a number
}

TEST_F(ProfileTest, WindowsDirectoryFollowsTheEnvironment) {
    EXPECT_EQ(kernel::windows_dir(), dir);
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
