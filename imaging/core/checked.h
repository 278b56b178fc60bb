// Overflow-checked size arithmetic for declared image sizes.
#pragma once
#include <cstdint>
#include <optional>

namespace velmrn {

// Largest width or height the library accepts from a file; the memory limit
// bounds the total anyway.
constexpr int32_t kMaxDimension = 0x7FFF * 4;

inline std::optional<uint64_t> checked_mul(uint64_t a, uint64_t b) {
    uint64_t r;
    if (__builtin_mul_overflow(a, b, &r)) return std::nullopt;
    return r;
}
inline std::optional<uint64_t> checked_add(uint64_t a, uint64_t b) {
    uint64_t r;
    if (__builtin_add_overflow(a, b, &r)) return std::nullopt;
    return r;
}

}  // namespace velmrn
