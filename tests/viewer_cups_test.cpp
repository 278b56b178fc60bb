// Printing from the viewer to queues of a real print server: each test starts
// a private CUPS daemon (its own configuration, spool and a domain socket in
// the test's directory) with a PostScript queue whose device is a file, and
// one that refuses jobs. The queue lists A4 (its default), A5 and Letter; the
// job that arrives in the device file must be PostScript that Ghostscript
// renders on the sheet chosen. Skipped where no CUPS daemon is installed.
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "viewer_run.h"

namespace {

using testing_support::has;

const char kCupsd[] = "/usr/sbin/cupsd";

// A PostScript printer on A4, A5 and Letter with quarter-inch margins; the
// filter hands the document on unchanged, so no filter package is needed.
std::string ppd(const std::string& filter) {
    return R"ppd(*PPD-Adobe: "4.3"
*FormatVersion: "4.3"
*FileVersion: "1.0"
*LanguageVersion: English
*LanguageEncoding: ISOLatin1
*PCFileName: "VELTEST.PPD"
*Manufacturer: "Velmoran"
*Product: "(Test PostScript)"
*ModelName: "Velmoran Test PostScript"
*ShortNickName: "Velmoran Test PostScript"
*NickName: "Velmoran Test PostScript"
*PSVersion: "(3010.000) 0"
*LanguageLevel: "3"
*ColorDevice: True
*DefaultColorSpace: RGB
*FileSystem: False
*Throughput: "1"
*LandscapeOrientation: Plus90
*TTRasterizer: Type42
*cupsFilter2: "application/postscript application/vnd.cups-postscript 0 )ppd" +
           filter + R"ppd("
*OpenUI *PageSize/Media Size: PickOne
*OrderDependency: 10 AnySetup *PageSize
*DefaultPageSize: A4
*PageSize Letter/US Letter: "<</PageSize[612 792]>>setpagedevice"
*PageSize A4/A4: "<</PageSize[595 842]>>setpagedevice"
*PageSize A5/A5: "<</PageSize[420 595]>>setpagedevice"
*CloseUI: *PageSize
*OpenUI *PageRegion: PickOne
*OrderDependency: 10 AnySetup *PageRegion
*DefaultPageRegion: A4
*PageRegion Letter/US Letter: "<</PageSize[612 792]>>setpagedevice"
*PageRegion A4/A4: "<</PageSize[595 842]>>setpagedevice"
*PageRegion A5/A5: "<</PageSize[420 595]>>setpagedevice"
*CloseUI: *PageRegion
*DefaultImageableArea: A4
*ImageableArea Letter/US Letter: "18 18 594 774"
*ImageableArea A4/A4: "18 18 577 824"
*ImageableArea A5/A5: "18 18 402 577"
*DefaultPaperDimension: A4
*PaperDimension Letter/US Letter: "612 792"
*PaperDimension A4/A4: "595 842"
*PaperDimension A5/A5: "420 595"
*DefaultFont: Courier
*Font Courier: Standard "(002.004S)" Standard ROM
)ppd";
}

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool can_connect(const std::string& socket_path) {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0) return false;
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    strncpy(a.sun_path, socket_path.c_str(), sizeof a.sun_path - 1);
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

// A rendered page: its size in pixels and where its dark pixels lie.
struct Rendered {
    int w = 0, h = 0;
    int left = 0, top = 0;  // first dark column and row, or -1
};

// Ghostscript renders a PostScript file's first page at 72 dpi (one pixel a
// point); false when it cannot.
bool render(const std::string& ps, Rendered* r) {
    const std::string ppm = ps + ".ppm";
    const std::string cmd =
        "gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=ppmraw -r72 -dFirstPage=1 -dLastPage=1 "
        "-sOutputFile='" +
        ppm + "' '" + ps + "' >/dev/null 2>&1";
    if (system(cmd.c_str()) != 0) return false;
    const std::string data = slurp(ppm);
    // "P6", width, height, maximum value, one blank, the pixels; comment
    // lines may come between.
    size_t at = 0;
    auto number = [&] {
        for (;;) {
            while (at < data.size() && isspace(static_cast<unsigned char>(data[at]))) ++at;
            if (at >= data.size() || data[at] != '#') break;
            while (at < data.size() && data[at] != '\n') ++at;
        }
        int v = 0;
        while (at < data.size() && isdigit(static_cast<unsigned char>(data[at]))) v = v * 10 + (data[at++] - '0');
        return v;
    };
    if (data.compare(0, 2, "P6") != 0) return false;
    at = 2;
    r->w = number();
    r->h = number();
    if (number() != 255 || r->w <= 0 || r->h <= 0) return false;
    ++at;
    if (data.size() < at + size_t(r->w) * size_t(r->h) * 3) return false;
    r->left = r->top = -1;
    for (int y = 0; y < r->h; ++y)
        for (int x = 0; x < r->w; ++x) {
            const auto* px = reinterpret_cast<const unsigned char*>(data.data() + at + (size_t(y) * r->w + x) * 3);
            if (px[0] > 100 || px[1] > 100 || px[2] > 100) continue;
            if (r->top < 0) r->top = y;
            if (r->left < 0 || x < r->left) r->left = x;
        }
    return true;
}

class ViewerCupsTest : public testing_support::ViewerRun {
protected:
    void SetUp() override {
        if (access(kCupsd, X_OK) != 0) GTEST_SKIP() << "no CUPS daemon installed (" << kCupsd << ")";
        ViewerRun::SetUp();
        // The daemon runs its filter as its own user when started by root.
        chmod(dir_.c_str(), 0755);
        cups_ = dir_ + "/cups";
        socket_ = cups_ + "/sock";
        device_ = dir_ + "/job.ps";
        for (const char* sub : {"", "/root", "/root/ppd", "/spool", "/cache", "/state", "/filter"})
            mkdir((cups_ + sub).c_str(), 0755);
        const std::string filter = cups_ + "/filter/passthrough";
        put(filter, "#!/bin/sh\nexec cat \"${6:--}\"\n");
        chmod(filter.c_str(), 0755);
        put(cups_ + "/root/ppd/office.ppd", ppd(filter));
        put(cups_ + "/root/ppd/closed.ppd", ppd(filter));
        put(cups_ + "/root/printers.conf", "<DefaultPrinter office>\nInfo Office\nDeviceURI file://" + device_ +
                                               "\nState Idle\nAccepting Yes\nShared No\n</DefaultPrinter>\n"
                                               "<Printer closed>\nInfo Closed\nDeviceURI file://" +
                                               dir_ + "/closed.ps\nState Idle\nAccepting No\nShared No\n</Printer>\n");
        put(cups_ + "/root/cupsd.conf", "Listen " + socket_ +
                                            "\nLogLevel warn\nBrowsing No\nWebInterface No\nDefaultAuthType None\n"
                                            "<Location />\nOrder allow,deny\nAllow all\n</Location>\n");
        put(cups_ + "/root/cups-files.conf", "FileDevice Yes\nServerRoot " + cups_ + "/root\nRequestRoot " + cups_ +
                                                 "/spool\nTempDir " + cups_ + "/spool\nCacheDir " + cups_ +
                                                 "/cache\nStateDir " + cups_ + "/state\nErrorLog " + cups_ +
                                                 "/error_log\nAccessLog " + cups_ + "/access_log\nPageLog " + cups_ +
                                                 "/page_log\nPrintcap " + cups_ + "/printcap\n");
        pid_ = fork();
        ASSERT_GE(pid_, 0);
        if (pid_ == 0) {
            const std::string conf = cups_ + "/root/cupsd.conf", files = cups_ + "/root/cups-files.conf";
            execl(kCupsd, kCupsd, "-f", "-c", conf.c_str(), "-s", files.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        for (int i = 0; i < 200 && !can_connect(socket_); ++i) {
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ASSERT_TRUE(can_connect(socket_)) << "the CUPS daemon did not start:\n" << slurp(cups_ + "/error_log");
        env_ = "CUPS_SERVER=" + socket_;
    }
    void TearDown() override {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        if (!dir_.empty()) ViewerRun::TearDown();
    }
    void put(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
    // The job the queue's device received: the whole PostScript document, or
    // "" when none arrived within 30 seconds.
    std::string arrived_job() {
        for (int i = 0; i < 600; ++i) {
            std::string job = slurp(device_);
            if (job.find("%%EOF") != std::string::npos) return job;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return "";
    }

    std::string cups_, socket_, device_;
    pid_t pid_ = -1;
};

TEST_F(ViewerCupsTest, JobArrivesOnTheQueuesDefaultSheetAsPostScript) {
    write_bmp24("a.bmp", 120, 80);
    // A new WIN.INI starts with the print server's default queue.
    std::string log = run("menu \"A.BMP\" 109\nquit\n", "a.bmp");
    EXPECT_TRUE(has(log, "print \"A.BMP\" -> CUPS:office\n")) << log;
    EXPECT_FALSE(has(log, "box \"Print Error\"")) << log;
    const std::string job = arrived_job();
    ASSERT_FALSE(job.empty()) << log << slurp(cups_ + "/error_log");
    EXPECT_EQ(job.rfind("%!PS-Adobe-3.0", 0), 0u);
    EXPECT_TRUE(has(job, "%%Title: A.BMP\n"));
    EXPECT_TRUE(has(job, "/PageSize [595 842]")) << job.substr(0, 400);
    Rendered page;
    ASSERT_TRUE(render(device_, &page)) << "Ghostscript could not render the job";
    EXPECT_EQ(page.w, 595);
    EXPECT_EQ(page.h, 842);
    // The picture starts at the printable corner, a quarter inch in.
    EXPECT_NEAR(page.left, 18, 2);
    EXPECT_NEAR(page.top, 18, 2);
    // Nothing stays in the spool directory.
    EXPECT_EQ(system(("test -z \"$(ls -A " + dir_ + "/spool 2>/dev/null)\"").c_str()), 0);
}

TEST_F(ViewerCupsTest, PrintSetupListsTheQueueWithItsSheetsAndTheSheetChosenIsPrinted) {
    write_bmp24("a.bmp", 120, 80);
    // Print Setup: the queue is the window's printer; its driver's set-up
    // shows the queue's default sheet; A5 is chosen.
    std::string log =
        run("dialog text 1136\ndialog press 1024\ndialog text 1137\ndialog set 1137 \"A5 148 x 210 mm\"\n"
            "dialog press 1\ndialog press 1\nmenu \"A.BMP\" 110\nmenu \"A.BMP\" 109\nquit\n",
            "a.bmp");
    EXPECT_TRUE(has(log, "dialog-text 1136 \"office on CUPS:office\"\n")) << log;
    EXPECT_TRUE(has(log, "dialog-text 1137 \"A4 210 x 297 mm\"\n")) << log;
    EXPECT_TRUE(has(log, "print \"A.BMP\" -> CUPS:office\n")) << log;
    const std::string job = arrived_job();
    ASSERT_FALSE(job.empty()) << log << slurp(cups_ + "/error_log");
    Rendered page;
    ASSERT_TRUE(render(device_, &page));
    EXPECT_EQ(page.w, 420);
    EXPECT_EQ(page.h, 595);
}

TEST_F(ViewerCupsTest, QueueRefusingJobsReportsTheJobNotPrinted) {
    write_bmp24("a.bmp", 40, 30);
    std::string log =
        run("dialog set 1136 \"closed on CUPS:closed\"\ndialog press 1\nmenu \"A.BMP\" 110\nmenu \"A.BMP\" 109\n"
            "field \"A.BMP\" Printing\nquit\n",
            "a.bmp");
    EXPECT_TRUE(has(log, "box \"Print Error\" \"'A.BMP' not printed. Error encountered during print..\"")) << log;
    EXPECT_TRUE(has(log, "field \"A.BMP\" Printing 0")) << log;
    EXPECT_FALSE(has(log, "print \"A.BMP\"")) << log;
}

}  // namespace
