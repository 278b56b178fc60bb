// The number fields of the resize dialog read their text with this rule.
#pragma once
#include <cstdint>
#include <string>

namespace viewer {

// A signed 32-bit number as the user types it: leading blanks, an optional
// sign, then decimal digits or "$" and hexadecimal digits, nothing after.
// Anything else, or a value outside the signed 32-bit range, is refused.
inline bool parse_number(const std::string& text, int32_t* out) {
    size_t i = 0, n = text.size();
    while (i < n && (text[i] == ' ' || text[i] == '\t')) ++i;
    bool negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    int base = 10;
    if (i < n && text[i] == '$') base = 16, ++i;
    if (i == n) return false;
    int64_t magnitude = 0;
    for (; i < n; ++i) {
        char c = text[i];
        int digit = c >= '0' && c <= '9'                 ? c - '0'
                    : base == 16 && c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : base == 16 && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                         : -1;
        if (digit < 0) return false;
        magnitude = magnitude * base + digit;
        if (magnitude > int64_t(INT32_MAX) + 1) return false;
    }
    int64_t value = negative ? -magnitude : magnitude;
    if (value > INT32_MAX) return false;
    *out = int32_t(value);
    return true;
}

}  // namespace viewer
