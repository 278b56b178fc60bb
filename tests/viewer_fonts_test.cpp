// Text finds its fonts through fontconfig: the desktop looks the same when
// its only fonts are copies in a folder of the test's own, and shows no text
// when fontconfig knows no font at all.
#include <fstream>
#include <sstream>
#include <string>

#include "viewer_run.h"

namespace {

class ViewerFonts : public testing_support::ViewerRun {
protected:
    // The desktop's screenshot, with fontconfig reading CONFIG when not empty.
    std::string desktop(const std::string& config) {
        env_ = config.empty() ? "" : "FONTCONFIG_FILE=" + write_file("fonts.conf", config);
        const std::string shot = dir_ + "/shot.bmp";
        run("screenshot \"" + shot + "\"\nquit\n", "", "640x480x24");
        std::ifstream in(shot, std::ios::binary);
        std::stringstream data;
        data << in.rdbuf();
        return data.str();
    }
    std::string config(const std::string& font_dir) {
        return "<?xml version=\"1.0\"?>\n<fontconfig>" + (font_dir.empty() ? "" : "<dir>" + font_dir + "</dir>") +
               "<cachedir>" + dir_ + "/fontcache</cachedir></fontconfig>\n";
    }
};

TEST_F(ViewerFonts, FontsComeFromFontconfig) {
    const std::string usual = desktop("");
    ASSERT_GT(usual.size(), 54u);

    // The DejaVu files, wherever this system keeps them, copied to a folder
    // no distribution uses.
    ASSERT_EQ(system(("mkdir -p " + dir_ + "/myfonts && fc-list -f '%{file}\\n' | grep -i dejavu | xargs cp -t " +
                      dir_ + "/myfonts")
                         .c_str()),
              0);
    EXPECT_TRUE(desktop(config(dir_ + "/myfonts")) == usual) << "the same text from the copies";

    const std::string bare = desktop(config(""));
    ASSERT_EQ(bare.size(), usual.size());
    EXPECT_TRUE(bare != usual) << "no text without fonts";
}

}  // namespace
