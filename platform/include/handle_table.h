// A table of 16-bit handles for one kind of object. Handles are never 0 and
// never at or above 0x8000; each entry carries a generation count in the
// handle's top bits, so a stale handle (to an entry freed and reused) fails
// softly instead of reaching another object.
#pragma once
#pragma GCC visibility push(default)  // the platform's API (platform/CMakeLists.txt)
#include <cstdint>
#include <memory>
#include <vector>

namespace platform {

template <typename T>
class HandleTable {
public:
    // index bits: 11 (2047 live objects per kind before generations wrap
    // handles); generation bits: 4. Together 15 bits, below 0x8000.
    static constexpr unsigned kIndexBits = 11;
    static constexpr unsigned kMaxIndex = (1u << kIndexBits) - 1;

    explicit HandleTable(unsigned index_bits = kIndexBits) : index_bits_(index_bits) {}

    // Stores obj and returns its handle, or 0 when the table is full.
    uint16_t add(std::unique_ptr<T> obj) {
        const unsigned max_index = (1u << index_bits_) - 1;
        unsigned i = 1;
        if (!free_.empty()) {
            i = free_.back();
            free_.pop_back();
        } else {
            i = unsigned(entries_.size());
            if (i == 0) {
                entries_.emplace_back();  // index 0 is never used
                i = 1;
            }
            if (i > max_index) return 0;
            entries_.emplace_back();
        }
        Entry& e = entries_[i];
        e.obj = std::move(obj);
        return make_handle(i, e.generation);
    }

    T* get(uint16_t h) const {
        unsigned i = h & ((1u << index_bits_) - 1);
        if (h == 0 || h >= 0x8000 || i >= entries_.size()) return nullptr;
        const Entry& e = entries_[i];
        if (!e.obj || make_handle(i, e.generation) != h) return nullptr;
        return e.obj.get();
    }

    // Removes the object and hands it back (null for a bad handle).
    std::unique_ptr<T> remove(uint16_t h) {
        if (!get(h)) return nullptr;
        unsigned i = h & ((1u << index_bits_) - 1);
        Entry& e = entries_[i];
        std::unique_ptr<T> obj = std::move(e.obj);
        e.generation = uint8_t((e.generation + 1) & gen_mask());
        free_.push_back(i);
        return obj;
    }

    template <typename F>
    void for_each(F&& f) const {
        for (unsigned i = 1; i < entries_.size(); ++i)
            if (entries_[i].obj) f(make_handle(i, entries_[i].generation), *entries_[i].obj);
    }

    size_t live() const { return entries_.empty() ? 0 : entries_.size() - 1 - free_.size(); }

private:
    struct Entry {
        std::unique_ptr<T> obj;
        uint8_t generation = 0;
    };
    unsigned gen_mask() const { return (1u << (15 - index_bits_)) - 1; }
    uint16_t make_handle(unsigned i, uint8_t gen) const { return uint16_t(i | (unsigned(gen) << index_bits_)); }

    unsigned index_bits_;
    std::vector<Entry> entries_;
    std::vector<unsigned> free_;
};

}  // namespace platform
#pragma GCC visibility pop
