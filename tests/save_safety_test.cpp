// Saves that fail, are killed or meet files they must not replace: the old
// file stays as it was and nothing is left beside it.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "replace_file.h"
#include "testing.h"
#include "velmrn.h"

using namespace testing_support;

namespace {

const std::string kTool = TOOL_PATH;

std::string dir_of(const std::string& path) { return path.substr(0, path.rfind('/')); }

std::vector<std::string> names_in(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

int16_t picture(int width, int height) {
    return make_image(width, height, 24, [](int x, int y) { return uint32_t(x * 2654435761u ^ y * 40503u); });
}

// Runs `body` in a child process and returns how the child ended.
template <typename F>
int in_child(F body) {
    pid_t pid = fork();
    if (pid == 0) {
        body();
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

TEST(ReplacementFile, AWriterKilledBeforeCommitLeavesNothing) {
    const std::string target = temp_path("settings.ini");
    write_file(target, {'o', 'l', 'd'});
    const int status = in_child([&] {
        kernel::ReplacementFile f;
        if (!f.open(target, 0644)) _exit(3);
        std::vector<char> junk(1 << 20, 'x');
        if (write(f.fd(), junk.data(), junk.size()) != ssize_t(junk.size())) _exit(4);
        raise(SIGKILL);
    });
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(names_in(dir_of(target)), std::vector<std::string>{"settings.ini"});
    EXPECT_EQ(read_file(target), (std::vector<uint8_t>{'o', 'l', 'd'}));

    kernel::ReplacementFile f;
    ASSERT_TRUE(f.open(target, 0600));
    ASSERT_EQ(write(f.fd(), "new", 3), 3);
    ASSERT_TRUE(f.commit());
    EXPECT_EQ(read_file(target), (std::vector<uint8_t>{'n', 'e', 'w'}));
    struct stat st;
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(names_in(dir_of(target)), std::vector<std::string>{"settings.ini"});
}

// Where unnamed files are refused, the named temporary beside the target is
// gone after a commit, after a commit that fails and after a discard.
TEST(ReplacementFile, TheNamedFallbackLeavesNothingBehind) {
    struct NamedOnly {
        NamedOnly() { kernel::ReplacementFile::allow_unnamed(false); }
        ~NamedOnly() { kernel::ReplacementFile::allow_unnamed(true); }
    } named_only;
    const std::string target = temp_path("settings.ini"), dir = dir_of(target);
    write_file(target, {'o', 'l', 'd'});
    {
        kernel::ReplacementFile f;
        ASSERT_TRUE(f.open(target, 0640));
        EXPECT_FALSE(f.unnamed());
        EXPECT_EQ(names_in(dir).size(), 2u);  // the temporary is there while writing
        ASSERT_EQ(write(f.fd(), "new", 3), 3);
        ASSERT_TRUE(f.commit());
    }
    EXPECT_EQ(read_file(target), (std::vector<uint8_t>{'n', 'e', 'w'}));
    struct stat st;
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(names_in(dir), std::vector<std::string>{"settings.ini"});

    {
        kernel::ReplacementFile f;  // never committed
        ASSERT_TRUE(f.open(target, 0644));
        ASSERT_EQ(write(f.fd(), "lost", 4), 4);
    }
    EXPECT_EQ(read_file(target), (std::vector<uint8_t>{'n', 'e', 'w'}));
    EXPECT_EQ(names_in(dir), std::vector<std::string>{"settings.ini"});

    // A directory in the target's place: the final rename fails.
    const std::string folder = temp_path("folder");
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    write_file(folder + "/inside", {'x'});
    {
        kernel::ReplacementFile f;
        ASSERT_TRUE(f.open(folder, 0644));
        ASSERT_EQ(write(f.fd(), "new", 3), 3);
        EXPECT_FALSE(f.commit());
    }
    EXPECT_EQ(names_in(dir), (std::vector<std::string>{"folder", "settings.ini"}));
    EXPECT_EQ(names_in(folder), std::vector<std::string>{"inside"});
}

TEST(SaveSafety, SavesLeaveOnlyTheirOutput) {
    int16_t img = picture(30, 20);
    const std::string out = temp_path("out.bmp");
    ASSERT_EQ(IMG_SAVE_BITMAP(img, out.c_str(), IMG_TYPE_BMP), 0);  // new
    ASSERT_EQ(IMG_SAVE_BITMAP(img, out.c_str(), IMG_TYPE_PCX), 0);  // replaced
    const std::vector<uint8_t> good = read_file(out);
    EXPECT_EQ(IMG_SAVE_BITMAP(img, out.c_str(), IMG_TYPE_GIF), IMG_ERR_UNSUPPORTED);  // 24 bits: refused
    EXPECT_EQ(read_file(out), good);
    EXPECT_EQ(names_in(dir_of(out)), std::vector<std::string>{"out.bmp"});
    IMG_DELETE_BITMAP(img);
}

// A TIFF save onto a file that is not a classic Intel-order TIFF replaces it
// through a temporary, so a write that fails (here: the file-size limit)
// leaves it whole; a BigTIFF is neither appended to nor replaced by a page.
TEST(SaveSafety, TiffOntoAnotherKindOfFileIsReplacedWholeOrNotAtAll) {
    const std::vector<uint8_t> motorola = {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0};
    const std::vector<uint8_t> big = {'I', 'I', 43, 0, 8, 0, 0, 0, 16, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    std::vector<uint8_t> bmp = read_file(testdata("repro/bmp-bomb-70B.bmp"));
    int16_t small = picture(40, 30), large = picture(1000, 1000);
    struct Case {
        const char* name;
        std::vector<uint8_t> old;
        int16_t type;
        int16_t result;  // of a save that fits
    } cases[] = {
        {"motorola.tif", motorola, IMG_TYPE_TIFF, 0},    {"bmp-named.tif", bmp, IMG_TYPE_TIFF_G4, 0},
        {"big.tif", big, IMG_TYPE_TIFF, IMG_ERR_FORMAT}, {"big-g4.tif", big, IMG_TYPE_TIFF_G4, IMG_ERR_FORMAT},
        {"big-lzw.tif", big, IMG_TYPE_TIFF_LZW, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = temp_path(c.name);
        write_file(path, c.old);
        const int16_t img =
            c.type == IMG_TYPE_TIFF_G4 ? make_image(40, 30, 1, [](int x, int) { return uint32_t(x & 1); }) : small;
        // The file-size limit stops a large save midway.
        const int status = in_child([&] {
            signal(SIGXFSZ, SIG_IGN);
            rlimit limit{100000, 100000};
            setrlimit(RLIMIT_FSIZE, &limit);
            _exit(IMG_SAVE_BITMAP(large, path.c_str(), c.type) < 0 ? 0 : 1);
        });
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        EXPECT_EQ(read_file(path), c.old);
        EXPECT_EQ(IMG_SAVE_BITMAP(img, path.c_str(), c.type), c.result);
        if (c.result == 0) {
            Rgb back = load_rgb(path);
            EXPECT_EQ(back, image_rgb(img));
        } else {
            EXPECT_EQ(read_file(path), c.old);
            EXPECT_NE(std::string(IMGLOW_GET_ERROR_TEXT()).find("BigTIFF"), std::string::npos);
        }
        EXPECT_EQ(names_in(dir_of(path)).size(), 1u);
        unlink(path.c_str());
        if (img != small) IMG_DELETE_BITMAP(img);
    }
    IMG_DELETE_BITMAP(small);
    IMG_DELETE_BITMAP(large);
}

int tiff_pages(const std::string& path) {
    IMG_FILE_INFO info;
    return IMGLOW_GET_FILE_INFO(path.c_str(), 0, &info) == 0 ? int(info.pages) : -1;
}

// What an append killed midway leaves, a tail no page uses, is cut off by
// the next append; a file with a tag whose offsets are not known keeps it.
TEST(SaveSafety, NextAppendCutsTheTailAKilledAppendLeft) {
    int16_t img = picture(50, 40);
    const std::string clean = temp_path("clean.tif"), killed = temp_path("killed.tif"),
                      unknown = temp_path("unknown.tif");
    ASSERT_EQ(IMG_SAVE_BITMAP(img, clean.c_str(), IMG_TYPE_TIFF), 0);
    std::vector<uint8_t> one = read_file(clean);
    std::vector<uint8_t> tail = one;
    tail.insert(tail.end(), 5000, 0xAB);
    write_file(killed, tail);
    // The same page with Orientation (274) renamed to a private tag.
    std::vector<uint8_t> odd = tail;
    const uint32_t ifd = uint32_t(odd[4] | odd[5] << 8 | odd[6] << 16 | odd[7] << 24);
    const int entries = odd[ifd] | odd[ifd + 1] << 8;
    for (int e = 0; e < entries; ++e) {
        uint8_t* entry = &odd[ifd + 2 + 12 * size_t(e)];
        if ((entry[0] | entry[1] << 8) == 274) entry[0] = 0x50, entry[1] = 0xC3;  // 50000
    }
    write_file(unknown, odd);

    for (const std::string& p : {clean, killed, unknown}) ASSERT_EQ(IMG_SAVE_BITMAP(img, p.c_str(), IMG_TYPE_TIFF), 0);
    EXPECT_EQ(read_file(killed), read_file(clean));
    EXPECT_EQ(read_file(unknown).size(), read_file(clean).size() + 5000);
    for (const std::string& p : {clean, killed, unknown}) EXPECT_EQ(tiff_pages(p), 2) << p;
    IMG_DELETE_BITMAP(img);
}

// Whether process `pid` has a file open in `dir` that no name reaches (an
// unnamed temporary), or `dir` holds a name besides `names`.
bool writing_beside(pid_t pid, const std::string& dir, const std::vector<std::string>& names) {
    if (names_in(dir) != names) return true;
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    for (const std::string& fd : names_in(fds)) {
        char link[4096];
        const ssize_t n = readlink((fds + "/" + fd).c_str(), link, sizeof link - 1);
        if (n <= 0) continue;
        const std::string to(link, size_t(n));
        if (to.rfind(dir + "/", 0) == 0 && to.find(" (deleted)") != std::string::npos) return true;
    }
    return false;
}

// The tool replacing a file with a TIFF type (an Intel-order TIFF the
// library would add a page to, a Motorola-order TIFF, any other file named
// .tif) either is killed before it is done, and the old file stays whole, or
// is done and the file is the new picture whole; never anything else, and
// nothing is left beside it. A watcher that waits for the old file to grow
// sees neither: the new file is written unnamed and takes the old one's
// place in one step at the end.
TEST(SaveSafety, ToolKilledWhileReplacingATiffLeavesTheOldFileOrTheNew) {
    const std::vector<uint8_t> motorola = {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0};
    const std::string src = temp_path("src.bmp"), dir = dir_of(src);
    const int16_t img = picture(2000, 1500);
    ASSERT_EQ(IMG_SAVE_BITMAP(img, src.c_str(), IMG_TYPE_BMP), 0);
    const Rgb picture_rgb = image_rgb(img);
    IMG_DELETE_BITMAP(img);
    const std::string intel_path = dir + "/intel.tif";
    const int16_t small = picture(40, 30);
    ASSERT_EQ(IMG_SAVE_BITMAP(small, intel_path.c_str(), IMG_TYPE_TIFF), 0);
    IMG_DELETE_BITMAP(small);
    const std::vector<uint8_t> intel = read_file(intel_path);
    unlink(intel_path.c_str());
    for (const auto& [name, old] : {std::pair<std::string, std::vector<uint8_t>>{"intel.tif", intel},
                                    {"mm.tif", motorola},
                                    {"bmp-named.tif", read_file(testdata("repro/bmp-bomb-70B.bmp"))}}) {
        SCOPED_TRACE(name);
        const std::string out = dir + "/" + name;
        std::vector<std::string> names = {name, "src.bmp"};
        std::sort(names.begin(), names.end());
        for (bool kill_it : {true, false}) {
            write_file(out, old);
            const pid_t pid = fork();
            if (pid == 0) {
                execl(kTool.c_str(), kTool.c_str(), "convert", "--type", "tif", src.c_str(), out.c_str(),
                      static_cast<char*>(nullptr));
                _exit(127);
            }
            int status = 0;
            while (kill_it && waitpid(pid, &status, WNOHANG) == 0) {
                if (writing_beside(pid, dir, names)) {
                    kill(pid, SIGKILL);
                    break;
                }
                usleep(200);
            }
            waitpid(pid, &status, 0);
            EXPECT_EQ(names_in(dir), names);
            if (WIFSIGNALED(status)) {
                EXPECT_EQ(read_file(out), old);
            } else {
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
                EXPECT_EQ(load_rgb(out), picture_rgb);
            }
        }
        unlink(out.c_str());
    }
}

// The tool refuses to replace a file its user may not write, unless told to.
TEST(SaveSafety, ToolRefusesAReadOnlyOutputUnlessForced) {
    std::string as_user;
    if (getuid() == 0) {
        if (!have_program("setpriv") || run("id nobody >/dev/null 2>&1") != 0) GTEST_SKIP() << "needs setpriv";
        as_user = "setpriv --reuid=nobody --regid=nogroup --clear-groups ";
    }
    char tmpl[] = "/tmp/velmrn-readonly-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl, src = dir + "/src.bmp", old = dir + "/old.bmp";
    int16_t img = picture(20, 10);
    ASSERT_EQ(IMG_SAVE_BITMAP(img, src.c_str(), IMG_TYPE_BMP), 0);
    IMG_DELETE_BITMAP(img);
    run("cp '" + src + "' '" + old + "'");
    chmod(dir.c_str(), 0755);
    if (getuid() == 0) run("chown -R nobody '" + dir + "'");
    chmod(old.c_str(), 0444);
    const std::vector<uint8_t> before = read_file(old);

    std::string log;
    EXPECT_EQ(run(as_user + kTool + " convert --invert '" + src + "' '" + old + "' 2>&1", &log), 1);
    EXPECT_NE(log.find("Permission denied"), std::string::npos) << log;
    EXPECT_EQ(read_file(old), before);
    EXPECT_EQ(run(as_user + kTool + " convert --type tif '" + src + "' '" + dir + "/old.bmp' 2>&1", &log), 1);
    EXPECT_EQ(run(as_user + kTool + " convert --force --invert '" + src + "' '" + old + "' 2>&1", &log), 0) << log;
    EXPECT_NE(read_file(old), before);
    struct stat st;
    ASSERT_EQ(stat(old.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0444u);
    EXPECT_EQ(names_in(dir), (std::vector<std::string>{"old.bmp", "src.bmp"}));
    run("rm -rf '" + dir + "'");
}

}  // namespace
