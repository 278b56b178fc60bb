// The command-line tool's contract: output lines, exit codes, streams,
// overwriting, batches, depth conversion, options and messages.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "testing.h"

using namespace testing_support;

namespace {
const std::string kTool = TOOL_PATH;
uint32_t pattern(int x, int y) { return uint32_t((x * 3 + y * 5) & 255); }
uint32_t stripes(int x, int) { return uint32_t(x / 3 % 2); }
uint32_t colors(int x, int y) { return uint32_t(x * 12) << 16 | uint32_t(y * 19) << 8 | uint32_t((x + y) * 7); }

std::string q(const std::string& s) { return "'" + s + "'"; }

std::string sample(const std::string& name, int bits = 8, int w = 21, int h = 13) {
    std::string path = temp_path(name);
    int16_t img = make_image(w, h, bits, bits == 24 ? colors : bits == 1 ? stripes : pattern);
    EXPECT_EQ(IMG_SAVE_BITMAP(img, path.c_str(), IMG_TYPE_BMP), 0);
    IMG_DELETE_BITMAP(img);
    return path;
}

IMG_FILE_INFO info_of(const std::string& path) {
    IMG_FILE_INFO info{};
    EXPECT_EQ(IMGLOW_GET_FILE_INFO(path.c_str(), 0, &info), 0) << path;
    return info;
}

bool contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

// What a folder holds besides its own entries: leftovers of the tool's saves.
std::string leftovers(const std::string& dir) {
    std::string out;
    run("find " + q(dir) + " -name '.velmrn*'", &out);
    return out;
}
}  // namespace

// Command lines whose outcome is the exit status and one text on stderr
// (or stdout): usage errors come before anything is loaded.
TEST(Tool, CommandLineCases) {
    const std::string a = sample("in.bmp"), missing = temp_path("missing.bmp"), out = temp_path("o.bmp");
    const std::string unreadable = temp_path("dir.bmp");
    mkdir(unreadable.c_str(), 0700);
    struct Case {
        std::string args;
        int status;
        std::string text;  // on stderr, or stdout for help
    } cases[] = {
        {"--help", 0, "--quality Q"},
        {"convert --help", 0, "--no-clobber"},
        {"info --help", 0, "usage: velmrn info"},
        {"--version", 0, "velmrn "},
        {"frobnicate", 2, "unknown command 'frobnicate'"},
        {"convert --type nosuch " + q(a) + " " + q(out), 2, "--type takes one of"},
        {"convert " + q(a) + " -", 2, "OUTPUT '-' needs --type"},
        {"convert " + q(a) + " " + q(temp_path("x.nosuch")), 2, "no save type"},
        // A bad value is refused before the (missing) input is even opened.
        {"convert --rotate 45 " + q(missing) + " " + q(out), 2, "--rotate takes 90, 180 or 270, not '45'"},
        {"convert --quality 0 " + q(missing) + " " + q(out), 2, "--quality takes a number 1..100"},
        {"convert --quality=101 " + q(missing) + " " + q(out), 2, "--quality takes a number 1..100"},
        {"convert --resize 0x5 " + q(missing) + " " + q(out), 2, "--resize takes"},
        {"convert --crop 1,2,3 " + q(missing) + " " + q(out), 2, "X,Y,W,H or WxH+X+Y"},
        {"convert --depth 2 " + q(missing) + " " + q(out), 2, "1, 4, 8 or 24"},
        {"convert --depth 1 " + q(missing) + " " + q(temp_path("o.gif")), 2, "gif cannot hold 1-bit pictures"},
        {"convert --flip-x=1 " + q(a) + " " + q(out), 2, "takes no value"},
        {"convert --timeout 0 " + q(a) + " " + q(out), 2, "--timeout takes seconds"},
        // Messages name the file and the system's cause, then the library's reason.
        {"convert " + q(missing) + " " + q(out), 1, missing + ": No such file or directory; cannot open"},
        {"convert " + q(unreadable) + " " + q(out), 1, unreadable + ": Is a directory"},
        {"convert " + q(a) + " " + q(temp_path("nodir/o.bmp")), 1, "o.bmp: No such file or directory"},
        {"convert " + q(a) + " " + q(unreadable), 1, unreadable + ": Is a directory"},
        {"info " + q(missing), 1, missing + ": No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        std::string output;
        EXPECT_EQ(run(kTool + " " + c.args + " 2>&1", &output), c.status);
        EXPECT_TRUE(contains(output, c.text)) << output;
    }
}

TEST(Tool, InfoPrintsOneLinePerFileAndErrorsOnStderr) {
    std::string a = sample("a.bmp");
    std::string junk = temp_path("junk.gif");
    std::ofstream(junk) << std::string(700, ' ');
    std::string out;
    EXPECT_EQ(run(kTool + " info " + q(a), &out), 0);
    EXPECT_EQ(out, a + ": BMP 21x13 8-bit\n");
    EXPECT_EQ(run(kTool + " info " + q(a) + " " + q(junk) + " 2>/dev/null", &out), 1);
    EXPECT_EQ(out, a + ": BMP 21x13 8-bit\n");
    EXPECT_EQ(run(kTool + " info " + q(a) + " " + q(junk) + " 2>&1 >/dev/null", &out), 1);
    EXPECT_TRUE(contains(out, "velmrn: " + junk + ": ")) << out;
    EXPECT_TRUE(contains(out, "(IMG_ERR_UNSUPPORTED)")) << out;
    EXPECT_EQ(run(kTool + " info - < " + q(a), &out), 0);
    EXPECT_EQ(out, "-: BMP 21x13 8-bit\n");
}

TEST(Tool, StreamsOptionsAndArguments) {
    const std::string a = sample("in.bmp");
    std::string piped = temp_path("piped.bmp");
    const std::string tmp = temp_path("tmpdir");
    mkdir(tmp.c_str(), 0700);
    EXPECT_EQ(run("cat " + q(a) + " | TMPDIR=" + q(tmp) + " " + kTool + " convert --type bmp - - > " + q(piped)), 0);
    EXPECT_EQ(load_rgb(piped), load_rgb(a));
    EXPECT_EQ(leftovers(tmp), "");
    // A reader that goes away early: the private temporary is gone all the same.
    run("TMPDIR=" + q(tmp) + " " + kTool + " convert --type=bmp " + q(a) + " - | head -c 10 >/dev/null");
    EXPECT_EQ(run("ls -A " + q(tmp) + " | wc -l", &piped), 0);
    EXPECT_EQ(piped, "0\n");
    // Standard output gets the file a save would write: one several times
    // the picture's size (every run of a checkerboard is one pixel in fax
    // coding), and one of a picture too large to be made in memory; onto a
    // pipe, in memory or, when the memory limit leaves too little room for
    // the file, through a temporary file that is gone at the end.
    struct Whole {
        int width, height, bits;
        std::string type;
        size_t more_than;           // the first room in memory: twice the picture and 64 KB
        std::string little_memory;  // a limit that leaves less room than that, for a type made whole first
    } wholes[] = {{1000, 1000, 1, "tif-g3", 2 * 128 * 1000 + 65536, "VELMORAN_MEMORY_LIMIT=256K "},
                  {3400, 3400, 24, "bmp", 0, ""}};
    for (const Whole& w : wholes) {
        SCOPED_TRACE(w.type);
        const std::string in = temp_path("whole.bmp"), filed = temp_path("whole.out"), out = temp_path("whole.std");
        const int16_t img = make_image(w.width, w.height, w.bits, [](int x, int y) { return uint32_t((x + y) & 1); });
        ASSERT_EQ(IMG_SAVE_BITMAP(img, in.c_str(), IMG_TYPE_BMP), 0);
        IMG_DELETE_BITMAP(img);
        // A fixed date: the two TIFFs would differ when the runs fall in two seconds.
        const std::string fixed = "SOURCE_DATE_EPOCH=0 ";
        ASSERT_EQ(run(fixed + kTool + " convert " + q(in) + " " + q(filed) + " --type " + w.type), 0);
        const std::vector<uint8_t> want = read_file(filed);
        EXPECT_GT(want.size(), w.more_than);
        const std::pair<std::string, std::string> ways[] = {
            {"", "> "}, {"", "| cat > "}, {w.little_memory, "| cat > "}};
        for (const auto& [env, to] : ways) {
            SCOPED_TRACE(env + to);
            EXPECT_EQ(run(fixed + env + "TMPDIR=" + q(tmp) + " " + kTool + " convert " + q(in) + " - --type " + w.type +
                          " " + to + q(out)),
                      0);
            EXPECT_TRUE(read_file(out) == want);
            EXPECT_EQ(leftovers(tmp), "");
        }
    }

    // "--" ends the options: a file whose name starts with a dash.
    const std::string dashed = temp_path("-dashed.bmp");
    ASSERT_EQ(rename(sample("d.bmp").c_str(), dashed.c_str()), 0);
    const std::string dir = dashed.substr(0, dashed.rfind('/'));
    EXPECT_EQ(run("cd " + q(dir) + " && " + kTool + " convert --type=tif -- -dashed.bmp -out.tif"), 0);
    EXPECT_EQ(info_of(dir + "/-out.tif").type, IMG_TYPE_TIFF);

    struct Geometry {
        std::string option;
        int width, height;
    } geometry[] = {
        {"--crop 2,3,5,4", 5, 4},
        {"--crop=5x4+2+3", 5, 4},
        {"--resize 42x26", 42, 26},
        {"--resize=42x", 42, 26},
        {"--resize x26", 42, 26},
        {"--resize 200%", 42, 26},
        {"--rotate=90 --crop 0,0,4,2", 4, 2},
    };
    for (const Geometry& g : geometry) {
        SCOPED_TRACE(g.option);
        const std::string out = temp_path("g.bmp");
        EXPECT_EQ(run(kTool + " convert " + g.option + " " + q(a) + " " + q(out)), 0);
        IMG_FILE_INFO i = info_of(out);
        EXPECT_EQ(i.width, g.width);
        EXPECT_EQ(i.height, g.height);
    }
}

// Standard output gets the very file a save by name writes, whether the
// type is written straight onto it (BMP, JPEG, PostScript onto anything;
// every type onto a regular file or /dev/null) or made whole first (the
// other types onto a pipe or a file opened for appending).
TEST(Tool, StandardOutputHoldsTheSavedFile) {
    const std::string a = sample("colors.bmp", 24, 37, 29);
    const std::string tool = "SOURCE_DATE_EPOCH=0 " + kTool;  // the same TIFF DateTime in every run
    for (const char* type : {"bmp", "jpg", "ps", "pcx", "gif", "tif", "tif-lzw", "tif-mh", "tif-g3", "tif-g4"}) {
        SCOPED_TRACE(type);
        const std::string convert = tool + " convert --type " + type + " " + q(a);
        const std::string named = temp_path(std::string("named.") + type);
        ASSERT_EQ(run(convert + " " + q(named) + " 2>/dev/null"), 0);
        const std::vector<uint8_t> file = read_file(named);
        ASSERT_FALSE(file.empty());
        const std::string piped = temp_path("piped"), redirected = temp_path("redirected"),
                          appended = temp_path("appended");
        EXPECT_EQ(run(convert + " - 2>/dev/null | cat > " + q(piped)), 0);
        EXPECT_EQ(read_file(piped), file);
        EXPECT_EQ(run(convert + " - 2>/dev/null > " + q(redirected)), 0);
        EXPECT_EQ(read_file(redirected), file);
        EXPECT_EQ(run(convert + " - 2>/dev/null >/dev/null"), 0);
        write_file(appended, {'h', 'e', 'a', 'd'});
        EXPECT_EQ(run(convert + " - 2>/dev/null >> " + q(appended)), 0);
        std::vector<uint8_t> expected{'h', 'e', 'a', 'd'};
        expected.insert(expected.end(), file.begin(), file.end());
        EXPECT_EQ(read_file(appended), expected);
    }
    std::string out;
    EXPECT_EQ(run(kTool + " convert --type bmp " + q(a) + " - 2>&1 >/dev/full", &out), 1);
    EXPECT_TRUE(contains(out, "standard output: No space left on device")) << out;
    EXPECT_EQ(run(kTool + " convert --type tif " + q(a) + " - 2>&1 >/dev/full", &out), 1);
    EXPECT_TRUE(contains(out, "standard output: No space left on device")) << out;
}

// convert replaces an existing output for every type, through a symlink
// too; --append adds a TIFF page; -n keeps what is there.
TEST(Tool, OverwritingOutputs) {
    const std::string old_pic = sample("old.bmp", 1, 30, 20), new_pic = sample("new.bmp", 1, 17, 11);
    for (const char* type : {"tif", "tif-mh", "tif-g3", "tif-g4", "tif-lzw", "bmp", "gif", "pcx"}) {
        SCOPED_TRACE(type);
        const std::string out = temp_path(std::string("re-") + type);
        EXPECT_EQ(run(kTool + " convert --type " + type + " " + q(old_pic) + " " + q(out) + " 2>/dev/null"), 0);
        EXPECT_EQ(run(kTool + " convert --type " + type + " " + q(new_pic) + " " + q(out) + " 2>/dev/null"), 0);
        IMG_FILE_INFO i = info_of(out);
        EXPECT_EQ(i.height, 11);  // fax types widen rows to the page
        EXPECT_EQ(i.pages, 1);
    }
    // The same file in and out.
    const std::string same = temp_path("same.tif");
    ASSERT_EQ(run(kTool + " convert " + q(old_pic) + " " + q(same)), 0);
    const Rgb before = load_rgb(same);
    EXPECT_EQ(run(kTool + " convert --invert " + q(same) + " " + q(same)), 0);
    EXPECT_EQ(info_of(same).pages, 1);
    EXPECT_NE(load_rgb(same), before);
    chmod(same.c_str(), 0640);
    EXPECT_EQ(run(kTool + " convert --append " + q(new_pic) + " " + q(same)), 0);
    EXPECT_EQ(info_of(same).pages, 2);
    struct stat st;
    ASSERT_EQ(stat(same.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    std::string msg;
    EXPECT_EQ(run(kTool + " convert --append --type tif-lzw " + q(new_pic) + " " + q(same) + " 2>&1", &msg), 1);
    EXPECT_TRUE(contains(msg, "--append adds pages only with the types tif")) << msg;
    const std::string bmp = temp_path("not-a-tiff.tif");
    ASSERT_EQ(run(kTool + " convert --type bmp " + q(old_pic) + " " + q(bmp)), 0);
    EXPECT_EQ(run(kTool + " convert --append " + q(new_pic) + " " + q(bmp) + " 2>&1", &msg), 1);
    EXPECT_EQ(info_of(bmp).type, IMG_TYPE_BMP);
    // The replaced file keeps its mode.
    ASSERT_EQ(stat(same.c_str(), &st), 0);
    EXPECT_EQ(run(kTool + " convert " + q(new_pic) + " " + q(same)), 0);
    EXPECT_EQ(info_of(same).pages, 1);
    ASSERT_EQ(stat(same.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);

    // -n: an existing output (a dangling link too) is left alone, with an error.
    const std::vector<uint8_t> kept = read_file(same);
    EXPECT_EQ(run(kTool + " convert -n " + q(old_pic) + " " + q(same) + " 2>&1", &msg), 1);
    EXPECT_TRUE(contains(msg, "File exists")) << msg;
    EXPECT_EQ(read_file(same), kept);
    const std::string fresh = temp_path("fresh.bmp");
    EXPECT_EQ(run(kTool + " convert --no-clobber " + q(old_pic) + " " + q(fresh)), 0);

    // A link stays a link; the file it points at is replaced or appended to.
    const std::string real = temp_path("real.tif"), link = temp_path("link.tif");
    ASSERT_EQ(symlink("real.tif", link.c_str()), 0);
    EXPECT_EQ(run(kTool + " convert " + q(old_pic) + " " + q(link)), 0);
    EXPECT_EQ(run(kTool + " convert " + q(new_pic) + " " + q(link)), 0);
    EXPECT_EQ(run(kTool + " convert --append " + q(old_pic) + " " + q(link)), 0);
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(info_of(real).pages, 2);
    EXPECT_EQ(info_of(real).width, 17);
    const std::string real_bmp = temp_path("real.bmp"), link_bmp = temp_path("link.bmp");
    ASSERT_EQ(symlink("real.bmp", link_bmp.c_str()), 0);
    EXPECT_EQ(run(kTool + " convert " + q(old_pic) + " " + q(link_bmp)), 0);
    EXPECT_EQ(run(kTool + " convert " + q(new_pic) + " " + q(link_bmp)), 0);
    ASSERT_EQ(lstat(link_bmp.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(info_of(real_bmp).width, 17);
    EXPECT_EQ(leftovers(real.substr(0, real.rfind('/'))), "");
}

// Every save type takes a picture of any depth: converted to the nearest
// depth it holds with one note, or refused under --strict naming the depths.
TEST(Tool, DepthConversionForEveryType) {
    IMG_FORMAT_INFO f;
    for (int bits : {1, 4, 8, 24}) {
        const std::string in = sample("d" + std::to_string(bits) + ".bmp", bits, 24, 16);
        for (int16_t k = 0; IMGLOW_GET_FORMAT(k, &f) == 0; ++k) {
            if (!f.save_name) continue;
            const std::string type = std::string(f.save_name) == "eps" ? "ps" : f.save_name;
            SCOPED_TRACE(type + " from " + std::to_string(bits) + " bits");
            const std::string out = temp_path("depth." + type);
            const bool takes = f.written_depths & (1u << bits);
            std::string msg;
            EXPECT_EQ(run(kTool + " convert --type " + type + " " + q(in) + " " + q(out) + " 2>&1", &msg), 0);
            EXPECT_EQ(contains(msg, "converted the " + std::to_string(bits) + "-bit picture"), !takes) << msg;
            // PostScript is written, not read back (only the previews of EPS files are).
            if (f.readable && f.type != IMG_TYPE_EPS) {
                const int made = info_of(out).bits;
                EXPECT_TRUE(f.written_depths & (1u << made)) << made;
                if (!takes && bits < 24 && (f.written_depths >> bits) > 1) {
                    // The next depth up that the type writes.
                    int want = bits + 1;
                    while (!(f.written_depths & (1u << want))) ++want;
                    EXPECT_EQ(made, want);
                }
            }
            EXPECT_EQ(run(kTool + " convert --strict --type " + type + " " + q(in) + " " + q(out) + " 2>&1", &msg),
                      takes ? 0 : 1);
            if (!takes) {
                EXPECT_TRUE(contains(msg, "the picture is " + std::to_string(bits) + "-bit; " + type + " takes"))
                    << msg;
            }
        }
    }
    // --depth with the library's own operations, up and down.
    const std::string color = sample("c.bmp", 24, 24, 16);
    for (int to : {1, 4, 8, 24}) {
        SCOPED_TRACE(to);
        const std::string out = temp_path("to.bmp");
        EXPECT_EQ(run(kTool + " convert --depth " + std::to_string(to) + " " + q(color) + " " + q(out)), 0);
        EXPECT_EQ(info_of(out).bits, to);
    }
    const std::string mono = sample("m.bmp", 1, 24, 16), up = temp_path("up.bmp");
    EXPECT_EQ(run(kTool + " convert --depth 24 " + q(mono) + " " + q(up)), 0);
    EXPECT_EQ(load_rgb(up), load_rgb(mono));
}

// --quality follows the common 1..100 scale: files come out within 10 % of
// what cjpeg makes at the same quality.
TEST(Tool, QualityMatchesCjpegSizes) {
    if (!have_program("cjpeg")) GTEST_SKIP() << "cjpeg not installed";
    const std::string photo = testdata("bmp/ljt_vgl_6548_0026a.bmp");
    for (int quality : {50, 75, 90}) {
        SCOPED_TRACE(quality);
        const std::string ours = temp_path("q.jpg"), theirs = temp_path("c.jpg");
        ASSERT_EQ(run(kTool + " convert --quality " + std::to_string(quality) + " " + q(photo) + " " + q(ours)), 0);
        ASSERT_EQ(run("cjpeg -quality " + std::to_string(quality) + " " + q(photo) + " > " + q(theirs)), 0);
        const double ratio = double(read_file(ours).size()) / double(read_file(theirs).size());
        EXPECT_NEAR(ratio, 1.0, 0.10);
    }
    // The library's own factor stays as --compression: larger is smaller.
    const std::string small = temp_path("s.jpg"), big = temp_path("b.jpg");
    ASSERT_EQ(run(kTool + " convert --compression 40 " + q(photo) + " " + q(small)), 0);
    ASSERT_EQ(run(kTool + " convert --compression 2 " + q(photo) + " " + q(big)), 0);
    EXPECT_LT(read_file(small).size(), read_file(big).size());
}

// A TIFF written by the tool carries the source's name string and date, or
// the tool's own name and the time of the conversion.
TEST(Tool, TiffArtistAndDate) {
    const std::string in = sample("t.bmp"), out = temp_path("t.tif"), again = temp_path("again.tif");
    ASSERT_EQ(run(kTool + " convert " + q(in) + " " + q(out)), 0);
    std::string text;
    ASSERT_EQ(run("tiffinfo " + q(out) + " 2>/dev/null", &text), 0);
    EXPECT_TRUE(contains(text, "Artist: velmrn ")) << text;
    EXPECT_FALSE(contains(text, "1992")) << text;
    EXPECT_TRUE(text.find("DateTime: 2") != std::string::npos) << text;
    const std::string date = text.substr(text.find("DateTime: ") + 10, 19);
    EXPECT_EQ(date.size(), 19u);
    EXPECT_EQ(date[4], ':');
    EXPECT_EQ(date[10], ' ');
    ASSERT_EQ(run("tiffset -s 315 'Someone Else' " + q(out) + " && tiffset -s 306 '2001:02:03 04:05:06' " + q(out)), 0);
    ASSERT_EQ(run(kTool + " convert " + q(out) + " " + q(again)), 0);
    ASSERT_EQ(run("tiffinfo " + q(again) + " 2>/dev/null", &text), 0);
    EXPECT_TRUE(contains(text, "Artist: Someone Else")) << text;
    EXPECT_TRUE(contains(text, "DateTime: 2001:02:03 04:05:06")) << text;
    // SOURCE_DATE_EPOCH fixes the date (in UTC); a value that is not a number is ignored.
    ASSERT_EQ(run("SOURCE_DATE_EPOCH=1000000000 " + kTool + " convert " + q(in) + " " + q(out)), 0);
    ASSERT_EQ(run("tiffinfo " + q(out) + " 2>/dev/null", &text), 0);
    EXPECT_TRUE(contains(text, "DateTime: 2001:09:09 01:46:40")) << text;
    ASSERT_EQ(run("SOURCE_DATE_EPOCH=soon " + kTool + " convert " + q(in) + " " + q(out)), 0);
    ASSERT_EQ(run("tiffinfo " + q(out) + " 2>/dev/null", &text), 0);
    EXPECT_TRUE(text.find("DateTime: 2") != std::string::npos && !contains(text, "2001:09:09")) << text;
}

TEST(Tool, BatchKeepsFoldersAndRefusesClashes) {
    const std::string root = temp_path("tree");
    for (const char* d : {"", "/a", "/b", "/out"}) mkdir((root + d).c_str(), 0700);
    std::vector<std::string> inputs;
    for (const char* name : {"/a/x.bmp", "/b/x.bmp", "/x.bmp"}) {
        ASSERT_EQ(rename(sample("s.bmp").c_str(), (root + name).c_str()), 0);
        inputs.push_back(root + name);
    }
    const std::string bad = root + "/a/bad.bmp";
    std::ofstream(bad) << "BMnonsense";
    std::string all;
    for (const std::string& i : inputs) all += " " + q(i);
    std::string msg;
    // Clashes are reported before any work starts.
    EXPECT_EQ(run(kTool + " convert --flat -o " + q(root + "/out") + " --type tif" + all + " 2>&1", &msg), 2);
    EXPECT_TRUE(contains(msg, root + "/out/x.tif: " + inputs[0] + " " + inputs[1] + " " + inputs[2])) << msg;
    EXPECT_EQ(run(kTool + " convert -o " + q(root + "/out") + " --type tif " + q(inputs[0]) + " " +
                      q(root + "/a/x.gif") + " 2>&1",
                  &msg),
              2);
    EXPECT_EQ(run("ls -A " + q(root + "/out") + " | wc -l", &msg), 0);
    EXPECT_EQ(msg, "0\n");
    // The folders under the common root are kept; a failure does not stop
    // the others and is listed with its reason.
    EXPECT_EQ(run(kTool + " convert -j 2 -o " + q(root + "/out") + " --type tif" + all + " " + q(bad) + " 2>&1", &msg),
              1);
    EXPECT_TRUE(contains(msg, "1 of 4 files failed:\n  " + bad + ": ")) << msg;
    for (const char* out : {"/out/a/x.tif", "/out/b/x.tif", "/out/x.tif"})
        EXPECT_EQ(info_of(root + out).pages, 1) << out;
    // Run again: the outputs are replaced, not given more pages.
    EXPECT_EQ(run(kTool + " convert -j 3 -o " + q(root + "/out") + " --type tif" + all), 0);
    for (const char* out : {"/out/a/x.tif", "/out/b/x.tif", "/out/x.tif"})
        EXPECT_EQ(info_of(root + out).pages, 1) << out;
}

namespace {
// A batch of big enough pictures that workers are busy for a while.
std::string busy_batch(const std::string& root, int files, std::string* out_dir) {
    mkdir(root.c_str(), 0700);
    *out_dir = root + "/out";
    mkdir(out_dir->c_str(), 0700);
    const std::string first = sample("big.bmp", 24, 1200, 900);
    std::string all;
    for (int i = 0; i < files; ++i) {
        const std::string name = root + "/k" + std::to_string(i) + ".bmp";
        EXPECT_EQ(link(first.c_str(), name.c_str()), 0);
        all += " " + q(name);
    }
    return all;
}

std::string children_of(const std::string& pid) {
    std::string out;
    run("pgrep -P " + pid + " | head -1", &out);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
}  // namespace

// A worker killed mid-file: it is replaced, the file retried, every file converted.
TEST(Tool, BatchSurvivesAKilledWorker) {
    std::string out;
    const std::string all = busy_batch(temp_path("kill"), 24, &out);
    const std::string log = temp_path("log");
    std::string pid;
    ASSERT_EQ(run(kTool + " convert -j 2 --type tif-lzw -o " + q(out) + all + " >" + q(log) + " 2>&1 & echo $!", &pid),
              0);
    pid.pop_back();
    std::string worker;
    for (int i = 0; i < 200 && worker.empty(); ++i, sleep_ms(10)) worker = children_of(pid);
    sleep_ms(300);
    if (!worker.empty()) kill(std::stoi(worker), SIGKILL);
    std::string status;
    run("while kill -0 " + pid + " 2>/dev/null; do sleep 0.1; done; cat " + q(log), &status);
    EXPECT_EQ(status, "") << status;
    std::string count;
    run("ls " + q(out) + " | wc -l", &count);
    EXPECT_EQ(count, "24\n");
    EXPECT_EQ(leftovers(out), "");
}

// A file that kills the worker each time is reported with the signal's name;
// a file that hangs is given up after --timeout. The others convert.
TEST(Tool, BatchReportsKillingAndHangingFiles) {
    const std::string root = temp_path("hang"), out = root + "/out";
    mkdir(root.c_str(), 0700);
    mkdir(out.c_str(), 0700);
    const std::string good = sample("good.bmp"), fifo = root + "/stuck.bmp";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string msg;
    EXPECT_EQ(run(kTool + " convert -j 2 --timeout 1 --type bmp -o " + q(out) + " " + q(good) + " " + q(fifo) + " 2>&1",
                  &msg),
              1);
    EXPECT_TRUE(contains(msg, fifo + ": gave up after 1 s (--timeout)")) << msg;
    EXPECT_EQ(info_of(out + "/good.bmp").width, 21);

    // Each worker that opens the stuck file is killed from outside.
    const std::string log = root + "/log";
    std::string pid;
    ASSERT_EQ(run(kTool + " convert -j 1 --type bmp -o " + q(out) + " " + q(fifo) + " " + q(good) + " >" + q(log) +
                      " 2>&1 & echo $!",
                  &pid),
              0);
    pid.pop_back();
    std::string last;
    for (int killed = 0, i = 0; killed < 2 && i < 1000; ++i, sleep_ms(10)) {
        const std::string w = children_of(pid);
        if (w.empty() || w == last) continue;
        sleep_ms(100);
        kill(std::stoi(w), SIGKILL);
        last = w;
        ++killed;
    }
    run("while kill -0 " + pid + " 2>/dev/null; do sleep 0.1; done; cat " + q(log), &msg);
    EXPECT_TRUE(contains(msg, "1 of 2 files failed:\n  " + fifo + ": the worker converting it was killed by SIGKILL"))
        << msg;
}

// Workers take the files in their own order (the largest first); each output
// is the file a single conversion writes, and failures are listed in the
// order the files were given.
TEST(Tool, BatchOutputsEqualSingleConversionsAndListFailuresInOrder) {
    const std::string root = temp_path("order"), out = root + "/out", one = root + "/one";
    for (const std::string& d : {root, out, one}) mkdir(d.c_str(), 0700);
    struct Input {
        std::string name;
        int side;  // of a picture; 0: a damaged file of `bytes`
        int bytes;
    } inputs[] = {{"s", 9, 0}, {"bad1", 0, 10}, {"m", 300, 0}, {"l", 700, 0}, {"bad2", 0, 5000}, {"t", 40, 0}};
    std::string all;
    for (const Input& in : inputs) {
        const std::string path = root + "/" + in.name + ".bmp";
        if (in.side)
            ASSERT_EQ(rename(sample("p.bmp", 24, in.side, in.side * 2 / 3 + 1).c_str(), path.c_str()), 0);
        else
            std::ofstream(path) << "BM" << std::string(size_t(in.bytes), 'x');
        all += " " + q(path);
    }
    // A missing file, last: its failure comes last too.
    all += " " + q(root + "/gone.bmp");
    std::string msg;
    EXPECT_EQ(run(kTool + " convert -j 3 --type jpg -o " + q(out) + all + " 2>&1", &msg), 1);
    size_t at = 0;
    for (const char* name : {"/bad1.bmp: ", "/bad2.bmp: ", "/gone.bmp: "}) {
        at = msg.find(root + name, at);
        EXPECT_NE(at, std::string::npos) << name << " in order in: " << msg;
    }
    EXPECT_TRUE(contains(msg, "3 of 7 files failed:\n  " + root + "/bad1.bmp: ")) << msg;
    for (const Input& in : inputs) {
        if (!in.side) continue;
        const std::string single = one + "/" + in.name + ".jpg";
        ASSERT_EQ(run(kTool + " convert " + q(root + "/" + in.name + ".bmp") + " " + q(single)), 0);
        EXPECT_EQ(run("cmp " + q(single) + " " + q(out + "/" + in.name + ".jpg")), 0) << in.name;
    }
}

// A file whose worker is killed after every other worker has ended for
// want of work is retried in a fresh worker all the same.
TEST(Tool, BatchRetriesAFileAfterTheOtherWorkersEnded) {
    const std::string root = temp_path("retry"), out = root + "/out";
    mkdir(root.c_str(), 0700);
    mkdir(out.c_str(), 0700);
    const std::string good = sample("good.bmp"), fifo = root + "/stuck.bmp", log = root + "/log";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string pid;
    ASSERT_EQ(run(kTool + " convert -j 2 --type bmp -o " + q(out) + " " + q(fifo) + " " + q(good) + " >" + q(log) +
                      " 2>&1 & echo $!",
                  &pid),
              0);
    pid.pop_back();
    // Once the good file is converted its worker ends, and the one child
    // left is the worker waiting in the opening of the stuck file.
    const std::string holder =
        "test -e " + q(out + "/good.bmp") + " && test $(pgrep -P " + pid + " | wc -l) = 1 && pgrep -P " + pid;
    std::string last;
    for (int killed = 0, i = 0; killed < 2 && i < 1000; ++i, sleep_ms(10)) {
        std::string w;
        if (run(holder, &w) != 0 || w == last) continue;
        sleep_ms(100);
        kill(std::stoi(w), SIGKILL);
        last = w;
        ++killed;
    }
    std::string msg;
    run("for i in $(seq 300); do kill -0 " + pid + " 2>/dev/null || break; sleep 0.1; done; cat " + q(log), &msg);
    kill(std::stoi(pid), SIGKILL);  // a batch that did not end (the log then lacks its summary)
    EXPECT_TRUE(contains(msg, "1 of 2 files failed:\n  " + fifo + ": the worker converting it was killed by SIGKILL"))
        << msg;
    EXPECT_EQ(info_of(out + "/good.bmp").width, 21);
}

// SIGTERM or Ctrl-C ends the workers and leaves no partial output.
TEST(Tool, InterruptedBatchLeavesNoPartialOutput) {
    std::string out;
    const std::string all = busy_batch(temp_path("int"), 24, &out);
    std::string pid;
    ASSERT_EQ(
        run("setsid " + kTool + " convert -j 3 --type tif-lzw -o " + q(out) + all + " >/dev/null 2>&1 & echo $!", &pid),
        0);
    pid.pop_back();
    sleep_ms(800);
    kill(-std::stoi(pid), SIGTERM);
    run("while kill -0 " + pid + " 2>/dev/null; do sleep 0.1; done");
    EXPECT_EQ(leftovers(out), "");
    std::string files;
    run("ls " + q(out), &files);
    for (size_t at = 0, eol; (eol = files.find('\n', at)) != std::string::npos; at = eol + 1) {
        const std::string name = out + "/" + files.substr(at, eol - at);
        EXPECT_EQ(load_rgb(name).width, 1200) << name;
    }
}

// A fax page taller than 32 767 rows converts whole, or not at all.
TEST(Tool, TallPageConvertsWholeOrFails) {
    std::string g4 = temp_path("tall.tif");
    int16_t img = make_image(1, 40000, 1, [](int, int y) { return uint32_t(y % 3 == 0); });
    ASSERT_EQ(IMG_SAVE_BITMAP(img, g4.c_str(), IMG_TYPE_TIFF_G4), 0);
    const Rgb page = image_rgb(img);
    IMG_DELETE_BITMAP(img);
    for (const char* ext : {"bmp", "tif"}) {
        SCOPED_TRACE(ext);
        std::string out = temp_path(std::string("tall.") + ext);
        EXPECT_EQ(run(kTool + " convert '" + g4 + "' '" + out + "'"), 0);
        EXPECT_TRUE(load_rgb(out) == page);
    }
    std::string msg;
    EXPECT_EQ(run(kTool + " convert '" + g4 + "' '" + temp_path("tall.pct") + "' 2>&1", &msg), 1);
    EXPECT_NE(msg.find("picture size not supported"), std::string::npos) << msg;
    EXPECT_EQ(run(kTool + " convert -v '" + g4 + "' '" + temp_path("tall.pct") + "' 2>&1", &msg), 1);
    EXPECT_NE(msg.find("1 x 40000 pixels"), std::string::npos) << msg;
    EXPECT_EQ(run(kTool + " convert --crop 0,0,1,40000 '" + g4 + "' '" + temp_path("c.bmp") + "' 2>/dev/null"), 2);
}
