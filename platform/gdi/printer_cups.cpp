// The machine's print system (CUPS): its queues, the sheets each queue
// prints on, and finished PostScript documents handed to a queue.
//
// libcups is loaded when printers are first listed, not linked: programs
// that never print do not map it, and the programs run where it is missing
// (with the file printers only). The build decides whether this binding
// exists at all; without it there are no queues.
#include "printer_cups.h"

#ifdef VELMRN_CUPS
#include <cups/cups.h>
#include <dlfcn.h>

#include <map>
#endif

namespace gdi {

#ifdef VELMRN_CUPS

namespace {

// The entries of libcups used here, typed by its own header.
struct CupsLib {
    decltype(&cupsGetDests2) get_dests = nullptr;
    decltype(&cupsFreeDests) free_dests = nullptr;
    decltype(&cupsGetDest) get_dest = nullptr;
    decltype(&cupsCopyDestInfo) copy_dest_info = nullptr;
    decltype(&cupsFreeDestInfo) free_dest_info = nullptr;
    decltype(&cupsGetDestMediaCount) media_count = nullptr;
    decltype(&cupsGetDestMediaByIndex) media_by_index = nullptr;
    decltype(&cupsGetDestMediaByName) media_by_name = nullptr;
    decltype(&cupsGetDestMediaDefault) media_default = nullptr;
    decltype(&cupsFindDestDefault) find_default = nullptr;
    decltype(&ippGetString) ipp_get_string = nullptr;
    decltype(&cupsLocalizeDestMedia) localize_media = nullptr;  // may be missing
    decltype(&cupsPrintFile2) print_file = nullptr;
    bool ok = false;
};

template <class F>
void bind(void* lib, F* fn, const char* name) {
    *fn = reinterpret_cast<F>(dlsym(lib, name));
}

const CupsLib& cups() {
    static const CupsLib lib = [] {
        CupsLib c;
        // The library's run-time name; it has kept this one since CUPS 1.2.
        void* h = dlopen("libcups.so.2", RTLD_NOW | RTLD_LOCAL);
        if (!h) return c;
        bind(h, &c.get_dests, "cupsGetDests2");
        bind(h, &c.free_dests, "cupsFreeDests");
        bind(h, &c.get_dest, "cupsGetDest");
        bind(h, &c.copy_dest_info, "cupsCopyDestInfo");
        bind(h, &c.free_dest_info, "cupsFreeDestInfo");
        bind(h, &c.media_count, "cupsGetDestMediaCount");
        bind(h, &c.media_by_index, "cupsGetDestMediaByIndex");
        bind(h, &c.media_by_name, "cupsGetDestMediaByName");
        bind(h, &c.media_default, "cupsGetDestMediaDefault");
        bind(h, &c.find_default, "cupsFindDestDefault");
        bind(h, &c.ipp_get_string, "ippGetString");
        bind(h, &c.localize_media, "cupsLocalizeDestMedia");
        bind(h, &c.print_file, "cupsPrintFile2");
        c.ok = c.get_dests && c.free_dests && c.get_dest && c.copy_dest_info && c.free_dest_info && c.media_count &&
               c.media_by_index && c.media_by_name && c.media_default && c.find_default && c.ipp_get_string &&
               c.print_file;
        return c;
    }();
    return lib;
}

// The machine's destinations, freed when done.
struct Dests {
    const CupsLib& c;
    cups_dest_t* list = nullptr;
    int count = 0;
    explicit Dests(const CupsLib& lib) : c(lib) { count = c.get_dests(CUPS_HTTP_DEFAULT, &list); }
    ~Dests() {
        if (list) c.free_dests(count, list);
    }
    Dests(const Dests&) = delete;
    Dests& operator=(const Dests&) = delete;
};

// "NAME" or "NAME/INSTANCE" split.
void split_queue(const std::string& queue, std::string* name, std::string* instance) {
    const size_t slash = queue.find('/');
    *name = queue.substr(0, slash);
    *instance = slash == std::string::npos ? std::string() : queue.substr(slash + 1);
}

PrinterPaper paper_of(const CupsLib& c, cups_dest_t* dest, cups_dinfo_t* info, cups_size_t s) {
    PrinterPaper p{"", DMPAPER_USER, s.width, s.length, s.left, s.top, s.right, s.bottom, s.media};
    if (const PrinterPaper* known = known_paper_of_size(s.width, s.length)) {
        p.code = known->code;
        p.name = known->name;
        return p;
    }
    if (c.localize_media)
        if (const char* local = c.localize_media(CUPS_HTTP_DEFAULT, dest, info, 0, &s); local && *local) p.name = local;
    if (p.name.empty()) p.name = s.media;
    return p;
}

struct QueuePapers {
    std::vector<PrinterPaper> papers;
    size_t default_index = 0;
};

QueuePapers ask_papers(const std::string& queue) {
    QueuePapers q;
    const CupsLib& c = cups();
    if (!c.ok) return q;
    Dests dests(c);
    std::string name, instance;
    split_queue(queue, &name, &instance);
    cups_dest_t* dest =
        c.get_dest(name.c_str(), instance.empty() ? nullptr : instance.c_str(), dests.count, dests.list);
    if (!dest) return q;
    cups_dinfo_t* info = c.copy_dest_info(CUPS_HTTP_DEFAULT, dest);
    if (!info) return q;
    const int n = c.media_count(CUPS_HTTP_DEFAULT, dest, info, 0);
    for (int i = 0; i < n && q.papers.size() < kMaxPapers; ++i) {
        cups_size_t s{};
        if (!c.media_by_index(CUPS_HTTP_DEFAULT, dest, info, i, 0, &s)) continue;
        if (s.width <= 0 || s.length <= 0 || s.width > kMaxPaperSide || s.length > kMaxPaperSide) continue;
        if (s.left < 0 || s.right < 0 || s.top < 0 || s.bottom < 0 || s.left + s.right >= s.width ||
            s.top + s.bottom >= s.length)
            continue;
        // One entry per size: a queue lists a sheet again for each margin
        // (borderless, ...) or tray it has.
        bool seen = false;
        for (const PrinterPaper& p : q.papers) seen = seen || (p.width == s.width && p.length == s.length);
        if (!seen) q.papers.push_back(paper_of(c, dest, info, s));
    }
    // The queue's default sheet: its "media-default", which is what the
    // queue prints on when a job names none.
    std::string def;
    if (ipp_attribute_t* a = c.find_default(CUPS_HTTP_DEFAULT, dest, info, "media"))
        if (const char* v = c.ipp_get_string(a, 0, nullptr)) def = v;
    cups_size_t s{};
    if (def.empty() && c.media_default(CUPS_HTTP_DEFAULT, dest, info, 0, &s)) def = s.media;
    if (!def.empty() && c.media_by_name(CUPS_HTTP_DEFAULT, dest, info, def.c_str(), 0, &s)) {
        for (size_t i = 0; i < q.papers.size(); ++i)
            if (q.papers[i].width == s.width && q.papers[i].length == s.length) q.default_index = i;
    }
    c.free_dest_info(info);
    return q;
}

}  // namespace

bool cups_available() { return cups().ok; }

namespace {

struct Queues {
    std::vector<std::string> names;
    std::string default_name;
};

const Queues& queues() {
    static const Queues queues = [] {
        Queues v;
        const CupsLib& c = cups();
        if (!c.ok) return v;
        Dests dests(c);
        for (int i = 0; i < dests.count; ++i) {
            const cups_dest_t& d = dests.list[i];
            if (!d.name || !*d.name) continue;
            std::string name = d.name;
            if (d.instance && *d.instance) name += std::string("/") + d.instance;
            // Profile keys and port names cannot hold these.
            if (name.find_first_of(",;=[]\r\n") != std::string::npos) continue;
            v.names.push_back(name);
            if (d.is_default) v.default_name = name;
        }
        return v;
    }();
    return queues;
}

}  // namespace

const std::vector<std::string>& cups_queues() { return queues().names; }

const std::string& cups_default_queue() { return queues().default_name; }

bool cups_queue_papers(const std::string& queue, std::vector<PrinterPaper>* papers, size_t* default_index) {
    // Asked once per queue and run: the set-up dialog and every printer DC
    // of the queue need them.
    static std::map<std::string, QueuePapers> asked;
    auto it = asked.find(queue);
    if (it == asked.end()) it = asked.emplace(queue, ask_papers(queue)).first;
    if (it->second.papers.empty()) return false;
    *papers = it->second.papers;
    *default_index = it->second.default_index;
    return true;
}

int16_t cups_print_file(const std::string& queue, const std::string& path, const std::string& title,
                        const std::string& media) {
    const CupsLib& c = cups();
    if (!c.ok) return SP_ERROR;
    // An instance ("NAME/INSTANCE") prints on its queue.
    std::string name, instance;
    split_queue(queue, &name, &instance);
    cups_option_t option{const_cast<char*>("media"), const_cast<char*>(media.c_str())};
    const int job =
        c.print_file(CUPS_HTTP_DEFAULT, name.c_str(), path.c_str(), title.empty() ? "document" : title.c_str(),
                     media.empty() ? 0 : 1, media.empty() ? nullptr : &option);
    return job > 0 ? 1 : SP_ERROR;
}

#else  // no print system in this build

bool cups_available() { return false; }

const std::vector<std::string>& cups_queues() {
    static const std::vector<std::string> none;
    return none;
}

const std::string& cups_default_queue() {
    static const std::string none;
    return none;
}

bool cups_queue_papers(const std::string&, std::vector<PrinterPaper>*, size_t*) { return false; }

int16_t cups_print_file(const std::string&, const std::string&, const std::string&, const std::string&) {
    return SP_ERROR;
}

#endif

}  // namespace gdi
