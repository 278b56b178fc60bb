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

// Whether ReplacementFile may take unnamed files, for a scope: false stands
// for a file system that refuses them.
struct UnnamedFiles {
    explicit UnnamedFiles(bool allowed) { kernel::ReplacementFile::allow_unnamed(allowed); }
    ~UnnamedFiles() { kernel::ReplacementFile::allow_unnamed(true); }
    UnnamedFiles(const UnnamedFiles&) = delete;
    UnnamedFiles& operator=(const UnnamedFiles&) = delete;
};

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
    const UnnamedFiles named_only(false);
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

    // What a killed writer leaves carries its process id, for whoever
    // outlives it; a signal handler removes the one being written.
    const pid_t pid = fork();
    if (pid == 0) {
        kernel::ReplacementFile f;
        if (!f.open(target, 0644)) _exit(3);
        raise(SIGKILL);
    }
    ASSERT_EQ(waitpid(pid, nullptr, 0), pid);
    EXPECT_EQ(names_in(dir).size(), 2u);
    kernel::ReplacementFile::remove_left_by(pid + 1, target);
    EXPECT_EQ(names_in(dir).size(), 2u);
    kernel::ReplacementFile::remove_left_by(pid, target);
    EXPECT_EQ(names_in(dir), std::vector<std::string>{"settings.ini"});
    {
        kernel::ReplacementFile f;
        ASSERT_TRUE(f.open(target, 0644));
        EXPECT_EQ(names_in(dir).size(), 2u);
        kernel::ReplacementFile::remove_unfinished();
        EXPECT_EQ(names_in(dir), std::vector<std::string>{"settings.ini"});
    }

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

// commit_new places the file only where no file has the name, unnamed or
// through the named fallback, and leaves nothing beside either way.
TEST(ReplacementFile, CommitNewNeverReplaces) {
    for (bool unnamed : {true, false}) {
        SCOPED_TRACE(unnamed);
        const UnnamedFiles allowed(unnamed);
        const std::string target = temp_path("new.ini"), dir = dir_of(target);
        unlink(target.c_str());
        kernel::ReplacementFile first, second;
        ASSERT_TRUE(first.open(target, 0600));
        ASSERT_TRUE(second.open(target, 0600));
        ASSERT_EQ(write(first.fd(), "one", 3), 3);
        ASSERT_EQ(write(second.fd(), "two", 3), 3);
        EXPECT_TRUE(first.commit_new());
        errno = 0;
        EXPECT_FALSE(second.commit_new());
        EXPECT_EQ(errno, EEXIST);
        EXPECT_EQ(read_file(target), (std::vector<uint8_t>{'o', 'n', 'e'}));
        EXPECT_EQ(names_in(dir), std::vector<std::string>{"new.ini"});
    }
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

// Runs the tool with `args` and `env` (NAME=VALUE settings), its standard
// output through a pipe into the file `piped_to` when that is not empty,
// and, when kill_it, SIGKILLs it as soon as it writes anything in `dir`
// besides `names`. How the tool ended.
int run_tool(const std::vector<std::string>& args, const std::vector<std::string>& env, const std::string& piped_to,
             bool kill_it, const std::string& dir, const std::vector<std::string>& names) {
    int ends[2] = {-1, -1};
    pid_t cat = -1;
    if (!piped_to.empty()) {
        if (pipe(ends) != 0) return -1;
        cat = fork();
        if (cat == 0) {
            dup2(ends[0], 0);
            close(ends[0]);
            close(ends[1]);
            execlp("sh", "sh", "-c", ("cat > '" + piped_to + "'").c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    const pid_t pid = fork();
    if (pid == 0) {
        for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
        if (ends[1] >= 0) {
            dup2(ends[1], 1);
            close(ends[0]);
            close(ends[1]);
        }
        std::vector<char*> argv = {const_cast<char*>(kTool.c_str())};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(kTool.c_str(), argv.data());
        _exit(127);
    }
    if (ends[0] >= 0) close(ends[0]), close(ends[1]);
    int status = 0;
    while (kill_it && waitpid(pid, &status, WNOHANG) == 0) {
        if (writing_beside(pid, dir, names)) {
            kill(pid, SIGKILL);
            break;
        }
        usleep(200);
    }
    waitpid(pid, &status, 0);
    if (cat > 0) waitpid(cat, nullptr, 0);
    return status;
}

// The tool writing a TIFF type, of any size (the file is never made in
// memory), either is killed before it is done, and the old file stays
// whole, or is done and the file is the new picture whole; never anything
// else, and nothing is left beside it. So for a file it replaces (an
// Intel-order TIFF the library would add a page to, a Motorola-order TIFF,
// any other file named .tif), for a new file of --no-clobber, and for a
// pipe when the memory limit leaves too little room for the file (the
// temporary in $TMPDIR). A watcher that waits for a file to appear or grow
// sees none: the new file is written unnamed and takes its place in one
// step at the end.
TEST(SaveSafety, ToolKilledWhileWritingATiffLeavesTheOldFileOrTheNew) {
    const std::vector<uint8_t> motorola = {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0};
    const std::string src = temp_path("src.bmp"), dir = dir_of(src), tmp = dir + "/tmp";
    ASSERT_EQ(mkdir(tmp.c_str(), 0700), 0);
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
    const struct {
        std::string name;          // of the output in dir
        std::vector<uint8_t> old;  // none: no file before
        std::string option;
        bool piped;
    } cases[] = {
        {"intel.tif", intel, "--type=tif", false},
        {"mm.tif", motorola, "--type=tif", false},
        {"bmp-named.tif", read_file(testdata("repro/bmp-bomb-70B.bmp")), "--type=tif", false},
        {"new.tif", {}, "--no-clobber", false},
        {"piped.tif", {}, "--type=tif", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = dir + "/" + c.name, watched = c.piped ? tmp : dir;
        std::vector<std::string> before =
            c.piped ? std::vector<std::string>{} : std::vector<std::string>{"src.bmp", "tmp"};
        if (!c.old.empty()) before.push_back(c.name);
        std::sort(before.begin(), before.end());
        for (bool kill_it : {true, false}) {
            if (!c.old.empty()) write_file(out, c.old);
            const int status =
                run_tool({"convert", c.option, src, c.piped ? "-" : out},
                         {"VELMORAN_MEMORY_LIMIT=12M", "TMPDIR=" + tmp}, c.piped ? out : "", kill_it, watched, before);
            EXPECT_EQ(names_in(tmp), std::vector<std::string>{});
            if (WIFSIGNALED(status)) {
                EXPECT_EQ(names_in(watched), before);
                if (!c.piped) {
                    EXPECT_EQ(read_file(out), c.old);
                }
            } else {
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
                EXPECT_EQ(load_rgb(out), picture_rgb);
            }
            unlink(out.c_str());
        }
    }
}

// `info -` copies standard input into a temporary file that no name
// reaches, so a SIGKILL while it reads leaves nothing in $TMPDIR.
TEST(SaveSafety, ToolKilledWhileCopyingStandardInputLeavesNothing) {
    const std::string tmp = temp_path("tmp");
    ASSERT_EQ(mkdir(tmp.c_str(), 0700), 0);
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(ends[0], 0);
        close(ends[0]);
        close(ends[1]);
        setenv("TMPDIR", tmp.c_str(), 1);
        execl(kTool.c_str(), kTool.c_str(), "info", "-", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(ends[0]);
    // The start of a BMP, and standard input kept open: the tool waits for
    // the rest with its copy open.
    ASSERT_EQ(write(ends[1], "BM", 2), 2);
    bool seen = false;
    for (int i = 0; i < 20000 && !seen; ++i) {
        seen = writing_beside(pid, tmp, {});
        if (!seen) usleep(500);
    }
    kill(pid, SIGKILL);
    close(ends[1]);
    waitpid(pid, nullptr, 0);
    EXPECT_TRUE(seen);
    EXPECT_EQ(names_in(tmp), std::vector<std::string>{});
}

// --no-clobber checks the name before it converts and places the new file
// only where the name is still free: a file that took the name while the
// tool worked stays as it is, and the tool fails.
TEST(SaveSafety, NoClobberRefusesANameTakenWhileItWorks) {
    const std::string dir = temp_path("work"), src = dir + "/src.bmp", out = dir + "/out.tif", log = temp_path("log");
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    const int16_t img = picture(2000, 1500);
    ASSERT_EQ(IMG_SAVE_BITMAP(img, src.c_str(), IMG_TYPE_BMP), 0);
    IMG_DELETE_BITMAP(img);
    bool raced = false;
    for (int attempt = 0; attempt < 10 && !raced; ++attempt) {
        const pid_t pid = fork();
        if (pid == 0) {
            freopen(log.c_str(), "w", stderr);
            execl(kTool.c_str(), kTool.c_str(), "convert", "--no-clobber", src.c_str(), out.c_str(),
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        int status = 0;
        while (waitpid(pid, &status, WNOHANG) == 0) {
            if (writing_beside(pid, dir, {"src.bmp"})) {
                kill(pid, SIGSTOP);
                // Still unnamed once stopped: the name is free until it goes on.
                raced = names_in(dir) == std::vector<std::string>{"src.bmp"} && writing_beside(pid, dir, {"src.bmp"});
                if (raced) write_file(out, {'t', 'a', 'k', 'e', 'n'});
                kill(pid, SIGCONT);
                break;
            }
            usleep(200);
        }
        waitpid(pid, &status, 0);
        if (!raced) {
            unlink(out.c_str());
            continue;
        }
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
        EXPECT_EQ(read_file(out), (std::vector<uint8_t>{'t', 'a', 'k', 'e', 'n'}));
        EXPECT_EQ(names_in(dir), (std::vector<std::string>{"out.tif", "src.bmp"}));
        const std::vector<uint8_t> said = read_file(log);
        EXPECT_NE(std::string(said.begin(), said.end()).find("File exists (not overwritten: --no-clobber)"),
                  std::string::npos);
    }
    EXPECT_TRUE(raced) << "the tool never was caught writing";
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
