#include "row_pipeline.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "input.h"
#include "kernel.h"
#include "operations.h"
#include "velmrn.h"

// A picture's stored rows, one at a time (0 the bottom row); a row stays
// valid until the next is asked for.
class RowPipeline::Rows {
public:
    virtual ~Rows() = default;
    virtual const uint8_t* row(int32_t i) = 0;
    const BITMAPINFOHEADER& header() const { return *reinterpret_cast<const BITMAPINFOHEADER*>(header_); }
    const void* header_block() const { return header_; }
    int32_t row_bytes() const { return (header().biWidth * header().biBitCount + 31) / 32 * 4; }
    std::string error;  // why a row could not be read

protected:
    alignas(4) uint8_t header_[1064] = {};
};

namespace {

using Rows = RowPipeline::Rows;

// The rows of the input file, read a piece of about a megabyte at a time
// into one buffer, ahead in the direction the rows are asked in: up for the
// writers that start at the bottom, down for those that start at the top.
// Copied, not mapped: the copy leaves the piece in the cache for the writer,
// and measured faster than the writer reading a mapping of the file.
class FileRows final : public Rows {
public:
    FileRows(int fd, const IMG_ROW_LAYOUT& layout, const uint8_t* header) : fd_(fd), layout_(layout) {
        memcpy(header_, header, sizeof header_);
        stride_ = layout.step < 0 ? -layout.step : layout.step;
        piece_rows_ = int32_t(std::clamp<int64_t>((int64_t(1) << 20) / stride_, 1, this->header().biHeight));
        buffer_.resize(size_t(stride_) * size_t(piece_rows_));
    }
    const uint8_t* row(int32_t i) override {
        if (i < low_ || i >= high_) read_piece(i);
        last_ = i;
        return buffer_.data() + (offset(i) - start_);
    }

private:
    int64_t offset(int32_t i) const { return layout_.bottom_row + int64_t(i) * layout_.step; }
    void read_piece(int32_t i) {
        const bool down = last_ < 0 ? i == header().biHeight - 1 : i < last_;
        low_ = down ? std::max(0, i - piece_rows_ + 1) : i;
        high_ = std::min(header().biHeight, low_ + piece_rows_);
        start_ = std::min(offset(low_), offset(high_ - 1));
        const size_t want = size_t(stride_) * size_t(high_ - low_);
        size_t got = 0;
        while (got < want) {
            const ssize_t n = pread(fd_, buffer_.data() + got, want - got, start_ + int64_t(got));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                if (error.empty()) error = n < 0 ? strerror(errno) : "the file became shorter while it was read";
                break;
            }
            got += size_t(n);
        }
        std::fill(buffer_.begin() + std::ptrdiff_t(got), buffer_.end(), 0);
    }

    int fd_;
    IMG_ROW_LAYOUT layout_;
    int64_t stride_ = 0, start_ = 0;
    int32_t piece_rows_ = 1, low_ = 0, high_ = 0, last_ = -1;
    std::vector<uint8_t> buffer_;
};

// A stage that makes each of its rows from rows of the stage before it.
class DerivedRows : public Rows {
protected:
    explicit DerivedRows(Rows& from) : from_(from) {}
    void make_buffer() { buffer_.assign(size_t(row_bytes()), 0); }
    Rows& from_;
    std::vector<uint8_t> buffer_;
    int32_t made_from_ = -1;  // the source row buffer_ was made from
};

class GrayRows final : public DerivedRows {
public:
    GrayRows(Rows& from, bool* ok) : DerivedRows(from) {
        *ok = IMGLOW_GRAY_HEADER(from.header_block(), header_) == 0;
        make_buffer();
    }
    const uint8_t* row(int32_t i) override {
        if (i != made_from_) IMGLOW_GRAY_ROW(from_.header_block(), from_.row(i), buffer_.data());
        made_from_ = i;
        return buffer_.data();
    }
};

class ResizedRows final : public DerivedRows {
public:
    ResizedRows(Rows& from, int32_t width, int32_t height, bool* ok) : DerivedRows(from) {
        *ok = IMGLOW_RESIZE_HEADER(from.header_block(), width, height, header_) == 0;
        make_buffer();
    }
    // New rows made from the same source row are the same row.
    const uint8_t* row(int32_t i) override {
        const int32_t from = IMGLOW_RESIZE_SOURCE_ROW(from_.header_block(), header().biHeight, i);
        if (from != made_from_)
            IMGLOW_RESIZE_ROW(from_.header_block(), header().biWidth, from_.row(from), buffer_.data());
        made_from_ = from;
        return buffer_.data();
    }
};

}  // namespace

RowPipeline::RowPipeline() = default;

RowPipeline::~RowPipeline() {
    stages_.clear();
    if (file_ != HFILE_ERROR) _lclose(file_);
}

bool RowPipeline::open(const ConvertOptions& o, const std::string& input, const SaveType& save) {
    if (input == "-" || o.page != 0 || !save.streams || o.output.overwrite == Overwrite::append) return false;
    for (const Operation& op : o.ops)
        if (op.option != "--gray" && op.option != "--resize") return false;
    if (!unreadable_cause(input).empty()) return false;
    OFSTRUCT of;
    file_ = OpenFile(linux_name(input).c_str(), &of, OF_READ);
    if (file_ == HFILE_ERROR) return false;
    alignas(4) uint8_t header[1064];
    IMG_ROW_LAYOUT layout;
    if (IMGLOW_GET_ROW_LAYOUT(file_, header, &layout) != 0) return false;
    stages_.push_back(std::make_unique<FileRows>(kernel::file_fd(file_), layout, header));

    for (const Operation& op : o.ops) {
        Rows& from = *stages_.back();
        const BITMAPINFOHEADER& h = from.header();
        // Operations read the picture's size as 16-bit values.
        if (h.biWidth > 32767 || h.biHeight > 32767) return false;
        bool ok = false;
        if (op.option == "--gray") {
            stages_.push_back(std::make_unique<GrayRows>(from, &ok));
        } else {
            int width = 0, height = 0;
            if (!resized_size(op, h.biWidth, h.biHeight, &width, &height)) return false;
            stages_.push_back(std::make_unique<ResizedRows>(from, width, height, &ok));
        }
        if (!ok) return false;
    }

    const BITMAPINFOHEADER& last = stages_.back()->header();
    const int bits = last.biBitCount;
    if (!(save.depths & (1u << bits)) || (o.depth.depth && o.depth.depth != bits)) return false;
    if (last.biWidth > 32767 || last.biHeight > 32767) return false;
    // The crop rectangle a save writes, as IMG_SET_CROPRECT takes it.
    const int16_t x = int16_t(o.crop ? o.crop_rect[0] : 0), y = int16_t(o.crop ? o.crop_rect[1] : 0),
                  w = int16_t(o.crop ? o.crop_rect[2] : last.biWidth),
                  h = int16_t(o.crop ? o.crop_rect[3] : last.biHeight);
    return IMGLOW_CROP_HEADER(stages_.back()->header_block(), x, y, w, h, header_, &crop_) == 0;
}

// The writers read the rows where the stages leave them; a read of the
// input that fails leaves its reason for the save, which then puts nothing
// in place.
SaveSource RowPipeline::source() {
    rows_ = IMG_ROW_SOURCE{row_at, this};
    return SaveSource{-1, header_, IMGLOW_FETCH_ROW_SOURCE, &rows_, &stages_.front()->error};
}

const std::string& RowPipeline::read_error() const { return stages_.front()->error; }

// A row of the crop lies whole in the stage's row unless the crop's edge is
// off a byte boundary at the right; that row is made whole (zero-padded).
const void* RowPipeline::row_at(void* user, int32_t row, int32_t bytes) {
    auto* p = static_cast<RowPipeline*>(user);
    const uint8_t* from = p->stages_.back()->row(p->crop_.first_row + row);
    if (bytes <= p->crop_.row_bytes - p->crop_.left_bytes) return from + p->crop_.left_bytes;
    p->cropped_.resize(size_t(bytes));
    IMGLOW_CROP_ROW(&p->crop_, from, p->cropped_.data(), bytes);
    return p->cropped_.data();
}
