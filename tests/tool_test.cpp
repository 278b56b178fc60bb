// The command-line tool's contract: output lines, exit codes, streams.
#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include "testing.h"

using namespace testing_support;

namespace {
const std::string kTool = TOOL_PATH;
uint32_t pattern(int x, int y) { return uint32_t((x * 3 + y * 5) & 255); }

std::string sample_bmp(const std::string& name, int bits = 8) {
    std::string path = temp_path(name);
    int16_t img = make_image(21, 13, bits, pattern);
    EXPECT_EQ(IMG_SAVE_BITMAP(img, path.c_str(), 1), 0);
    IMG_DELETE_BITMAP(img);
    return path;
}
}  // namespace

TEST(Tool, InfoPrintsOneLinePerFileAndFailsOnErrors) {
    std::string a = sample_bmp("a.bmp");
    std::string junk = temp_path("junk.gif");
    std::ofstream(junk) << std::string(700, ' ');
    std::string out;
    EXPECT_EQ(run(kTool + " info '" + a + "'", &out), 0);
    EXPECT_EQ(out, a + ": BMP 21x13 8-bit\n");
    EXPECT_EQ(run(kTool + " info '" + a + "' '" + junk + "'", &out), 1);
    EXPECT_NE(out.find(junk + ": error: "), std::string::npos);
    EXPECT_NE(out.find("(IMG_ERR_UNSUPPORTED)"), std::string::npos);
}

TEST(Tool, ConvertByExtensionTypeAndStreams) {
    std::string a = sample_bmp("in.bmp");
    std::string rle = temp_path("out.bmp");
    EXPECT_EQ(run(kTool + " convert --type bmp-rle '" + a + "' '" + rle + "'"), 0);
    EXPECT_EQ(load_rgb(rle), load_rgb(a));
    std::string piped = temp_path("piped.bmp");
    EXPECT_EQ(run("cat '" + a + "' | " + kTool + " convert --type bmp - - > '" + piped + "'"), 0);
    EXPECT_EQ(load_rgb(piped), load_rgb(a));
    std::string cropped = temp_path("crop.bmp");
    EXPECT_EQ(run(kTool + " convert --crop 2,3,5,4 '" + a + "' '" + cropped + "'"), 0);
    Rgb c = load_rgb(cropped);
    EXPECT_EQ(c.width, 5);
    EXPECT_EQ(c.height, 4);
}

TEST(Tool, ExitCodesAndMessages) {
    std::string a = sample_bmp("e.bmp");
    std::string out;
    EXPECT_EQ(run(kTool + " --help", &out), 0);
    EXPECT_NE(out.find("convert"), std::string::npos);
    EXPECT_EQ(run(kTool + " --version"), 0);
    EXPECT_EQ(run(kTool + " frobnicate 2>/dev/null"), 2);
    EXPECT_EQ(run(kTool + " convert --type nosuch '" + a + "' x.bmp 2>/dev/null"), 2);
    EXPECT_EQ(run(kTool + " convert '" + a + "' - 2>/dev/null"), 2);
    std::string missing = temp_path("missing.bmp");
    EXPECT_EQ(run(kTool + " convert '" + missing + "' '" + temp_path("o.bmp") + "' 2>&1", &out), 1);
    EXPECT_NE(out.find("velmrn: " + missing + ": "), std::string::npos);
    EXPECT_NE(out.find("(IMG_ERR_OPEN)"), std::string::npos);
}

TEST(Tool, ManyInputsIntoADirectory) {
    std::vector<std::string> inputs;
    std::string cmd = kTool + " convert -j 3 --type bmp-rle -o '" + temp_path("outdir") + "'";
    mkdir(temp_path("outdir").c_str(), 0700);
    for (int i = 0; i < 7; ++i) {
        inputs.push_back(sample_bmp("many" + std::to_string(i) + ".bmp"));
        cmd += " '" + inputs.back() + "'";
    }
    std::string bad = temp_path("bad.bmp");
    std::ofstream(bad) << "BMnonsense";
    cmd += " '" + bad + "' 2>&1";
    std::string out;
    EXPECT_EQ(run(cmd, &out), 1);
    EXPECT_NE(out.find("1 of 8 files failed"), std::string::npos) << out;
    for (int i = 0; i < 7; ++i) {
        Rgb r = load_rgb(temp_path("outdir") + "/many" + std::to_string(i) + ".bmp");
        EXPECT_EQ(r.width, 21) << i;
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
